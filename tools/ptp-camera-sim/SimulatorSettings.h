#pragma once
// What the standalone simulator (kivo-camera-sim) serves, read from its command line: which
// body, on which loopback address and port, with which card, and whether each transaction is
// logged. The program and the tests that drive it build the body through the same function,
// so a test knows the bytes of every object the program serves.

#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <QHostAddress>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <variant>

namespace KivoCameraSim {

struct SimulatorSettings {
    QString make = QStringLiteral("canon");
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 15740;          // the PTP/IP port; 0: any free port
    int objects = 3;               // shots on the card
    quint64 jpegSize = 2'000'000;  // bytes of each JPEG
    quint64 rawSize = 0;           // bytes of the RAW beside each JPEG; 0: JPEG only
    QSize pictureSize;             // pixels of each JPEG's picture (then all image data); invalid: small, padded
    bool logTransactions = true;
    quint64 withheldBytes = 0;     // each object sent this much shorter than announced
    bool failTransfers = false;    // every object transfer fails
};

// Reads the arguments (without the program's name). A size takes the suffixes k, M, G (powers
// of 1000) and Ki, Mi, Gi (powers of 1024). Fails with a text for the user: an unknown option,
// a value out of range, a make the simulator does not know, an address that is not loopback.
std::variant<SimulatorSettings, QString> parseSimulatorArguments(const QStringList& arguments);
QString simulatorUsage();

// A byte count as the command line writes it ("100M", "2Mi", "6000000").
std::optional<quint64> parseByteCount(const QString& text);

// A body of the settings' make whose card holds the settings' shots, in DCIM/100KIVO, in place
// of the body's own card. Null for an unknown make.
std::shared_ptr<VirtualCamera> makeSimulatedBody(const SimulatorSettings& settings);

// One line of the transaction log.
QString describeTransaction(const OperationRequest& request, const std::optional<OperationReply>& reply);

} // namespace KivoCameraSim
