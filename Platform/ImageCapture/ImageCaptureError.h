#pragma once
// Errors of the image-capture layer: a code for programs and a full English description
// for people (it names the cause and, where there is one, what to do).

#include <QString>
#include <QMetaType>
#include <exception>
#include <string>

namespace Platform {

struct ImageCaptureError {
    enum class Code {
        deviceRemoved,    // the camera was unplugged or switched off
        sessionNotOpen,   // a request that needs an open session came without one
        timeout,          // the camera did not answer in time
        accessDenied,     // the user may not open the USB device
        deviceInUse,      // another program holds the camera's interface
        ioError,          // a USB transfer failed
        protocolError,    // the camera's answer did not follow the protocol
        cameraError,      // the camera answered with a PTP response code other than OK
        fileError,        // the download target could not be written
        fileMissing,      // the file is no longer on the camera
        cancelled,        // the request was dropped because its device went away
    };

    Code code = Code::ioError;
    QString description;
    quint16 responseCode = 0;   // for cameraError: the camera's response code

    const QString& localizedDescription() const { return description; }
};

// The same error as a C++ exception, for the coroutine forms of the requests.
class ImageCaptureException : public std::exception {
public:
    explicit ImageCaptureException(ImageCaptureError error)
        : m_error(std::move(error)), m_what(m_error.description.toStdString()) {}
    const ImageCaptureError& error() const { return m_error; }
    const char* what() const noexcept override { return m_what.c_str(); }
private:
    ImageCaptureError m_error;
    std::string m_what;
};

} // namespace Platform

Q_DECLARE_METATYPE(Platform::ImageCaptureError)
