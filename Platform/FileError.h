#pragma once
// A file-system error as the program describes it: domain, code and an optional underlying
// error. Errors of the operating system have the domain "POSIX" and the errno value as code.
// A plain value; any thread.

#include <QString>
#include <memory>
#include <system_error>

namespace Platform {

struct FileError {
    QString domain;
    int code = 0;
    std::shared_ptr<const FileError> underlying;
    QString description;  // the system's text for the code, as the error was taken

    static FileError posix(int errnoValue);
    static FileError fromErrorCode(const std::error_code& error);
    // `outer` wrapping `inner` as its underlying error.
    static FileError wrapping(QString domain, int code, QString description, FileError inner);

    // True when this error or any error beneath it is POSIX `errnoValue`.
    bool hasPosixCode(int errnoValue) const;
};

} // namespace Platform
