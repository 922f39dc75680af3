#include "KivoLog/SystemLog.h"

// The caller's file and line are not passed on: only the message and the two fields.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>
#include <sys/uio.h>

#include <vector>

namespace KivoLog::SystemLog {

int priority(Type type) {
    switch (type) {
    case Type::fault: return 2;
    case Type::error: return 3;
    case Type::standard: return 5;
    case Type::info: return 6;
    case Type::debug: return 7;
    }
    return 5;
}

QList<QByteArray> fields(Type type, const QString& subsystem, const QString& category,
                         const QString& message) {
    return {QByteArrayLiteral("MESSAGE=") + message.toUtf8(),
            QByteArrayLiteral("PRIORITY=") + QByteArray::number(priority(type)),
            QByteArrayLiteral("SUBSYSTEM=") + subsystem.toUtf8(),
            QByteArrayLiteral("CATEGORY=") + category.toUtf8()};
}

Writer journal() {
    return [](const QList<QByteArray>& recordFields) {
        std::vector<iovec> parts;
        parts.reserve(size_t(recordFields.size()));
        for (const QByteArray& field : recordFields) {
            parts.push_back(iovec{const_cast<char*>(field.constData()), size_t(field.size())});
        }
        // A negative result (no journal socket, journal busy) is not the caller's problem.
        (void)sd_journal_sendv(parts.data(), int(parts.size()));
    };
}

} // namespace KivoLog::SystemLog
