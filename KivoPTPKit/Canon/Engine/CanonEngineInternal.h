#pragma once
// Helpers shared by the engine's source files: log shorthands that keep the caller's source
// location, hexadecimal formatting of handles and codes, and standard-output diagnostics.

#include "KivoLog/Log.h"
#include "KivoPTPKit/Engine/EngineLog.h"
#include "KivoPTPKit/Transport/PTPSession.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QThreadPool>
#include <QList>
#include <QString>
#include <QStringList>
#include <coroutine>
#include <cstdio>
#include <memory>
#include <optional>
#include <source_location>

namespace KivoPTPKit::CanonEngine {

using EngineLog::describeError;
using EngineLog::hex4;
using EngineLog::hex8;
using EngineLog::logDebug;
using EngineLog::logError;
using EngineLog::logInfo;
using EngineLog::wantsDebug;

// ["0x00000001", "0x00000002"]
inline QString quotedHandleList(const QList<quint32>& handles)
{
    QStringList parts;
    for (quint32 h : handles) parts << QStringLiteral("\"0x%1\"").arg(hex8(h));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Two upper-case hex digits per byte separated by spaces; `limit` bytes at most, then "…".
inline QString hexBytes(const QByteArray& bytes, qsizetype limit = -1)
{
    const qsizetype n = (limit >= 0 && bytes.size() > limit) ? limit : bytes.size();
    QString out = QString::fromLatin1(bytes.left(n).toHex(' ').toUpper());
    if (n < bytes.size()) out += QStringLiteral("…");
    return out;
}

// Diagnostic lines that go to standard output rather than the log files.
inline void printLine(const QString& line)
{
    const QByteArray utf8 = line.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The error's programmer form: "cameraError(8217)" for a PTP error, else its text.
inline QString debugDescription(const std::exception& e)
{
    if (const auto* ptp = dynamic_cast<const PTPSession::PTPError*>(&e)) {
        switch (ptp->kind()) {
        case PTPSession::PTPError::Kind::cameraError: return QStringLiteral("cameraError(%1)").arg(ptp->code());
        case PTPSession::PTPError::Kind::osError: return QStringLiteral("osError(%1)").arg(ptp->errorDescription());
        case PTPSession::PTPError::Kind::notConnected: return QStringLiteral("notConnected");
        case PTPSession::PTPError::Kind::invalidResponse: return QStringLiteral("invalidResponse");
        }
    }
    return describeError(e);
}

// Blocking work (file writes, image decoding) started on the thread pool at construction
// and awaited on the GUI thread, where the result is delivered through the event loop.
// The awaiting coroutine is resumed exactly once, also when the job finished before it
// was awaited.
template <typename T>
class PoolJob {
public:
    template <typename F>
    explicit PoolJob(F work) : m_state(std::make_shared<State>())
    {
        QThreadPool::globalInstance()->start([state = m_state, work = std::move(work)]() mutable {
            T result = work();
            QMetaObject::invokeMethod(
                qApp,
                [state, result = std::move(result)]() mutable {
                    state->result = std::move(result);
                    if (auto waiter = std::exchange(state->waiter, {})) waiter.resume();
                },
                Qt::QueuedConnection);
        });
    }

    auto operator co_await() const
    {
        struct Awaiter {
            std::shared_ptr<typename PoolJob::State> state;
            bool await_ready() const { return state->result.has_value(); }
            void await_suspend(std::coroutine_handle<> h) { state->waiter = h; }
            T await_resume() { return std::move(*state->result); }
        };
        return Awaiter{m_state};
    }

private:
    struct State {
        std::optional<T> result;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> m_state;
};

inline const QString kNoValueText = QStringLiteral("\u2014");

} // namespace KivoPTPKit::CanonEngine
