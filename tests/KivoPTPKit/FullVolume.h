#pragma once
// A save volume that a test fills up and empties again: while full it reports no room, and a
// writer opened on it stores nothing (every byte fails with the system's "no space" error, as
// on a full disk). Root ignores permissions, so a full disk has to be played this way.

#include "KivoPTPKit/Engine/SaveVolume.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace KivoTest {

// Passes bytes to `inner` until the volume is full.
class NoSpaceSink final : public Platform::DataSink {
public:
    NoSpaceSink(std::shared_ptr<Platform::DataSink> inner, std::shared_ptr<bool> full)
        : m_inner(std::move(inner)), m_full(std::move(full))
    {
    }
    bool begin(std::optional<quint64> length) override { return m_inner->begin(length); }
    bool write(const std::uint8_t* data, std::size_t length) override
    {
        if (*m_full) m_failure = QStringLiteral("POSIX#%1 — %2").arg(ENOSPC).arg(QString::fromLocal8Bit(std::strerror(ENOSPC)));
        if (m_failure) return false;
        return m_inner->write(data, length);
    }
    quint64 size() const override { return m_inner->size(); }
    std::optional<QString> failure() const override { return m_failure ? m_failure : m_inner->failure(); }
    QCoro::Task<> ready() override { return m_inner->ready(); }

private:
    std::shared_ptr<Platform::DataSink> m_inner;
    std::shared_ptr<bool> m_full;
    std::optional<QString> m_failure;
};

inline QCoro::Task<std::shared_ptr<KivoPTPKit::PhotoWriter>> openOnVolume(QString folder, std::shared_ptr<bool> full)
{
    std::shared_ptr<KivoPTPKit::PhotoWriter> writer = co_await KivoPTPKit::PhotoWriter::open(std::move(folder));
    writer->putInFront(std::make_shared<NoSpaceSink>(writer->sink(), full));
    co_return writer;
}

struct FullVolume {
    std::shared_ptr<bool> full = std::make_shared<bool>(false);

    KivoPTPKit::SaveVolume volume() const
    {
        KivoPTPKit::SaveVolume v;
        v.open = [flag = full](QString folder) { return openOnVolume(std::move(folder), flag); };
        v.freeBytes = [flag = full](QString) -> std::optional<quint64> {
            return *flag ? quint64(0) : quint64(1) << 40;
        };
        return v;
    }
};

} // namespace KivoTest
