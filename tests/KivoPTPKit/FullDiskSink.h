#pragma once
// A download destination that takes `capacity` bytes and then reports the disk full.

#include "Platform/DataSink.h"

namespace KivoTest {

class FullDiskSink final : public Platform::DataSink {
public:
    explicit FullDiskSink(quint64 capacity) : m_capacity(capacity) {}
    bool write(const std::uint8_t*, std::size_t length) override
    {
        if (m_failure || m_size + length > m_capacity) {
            m_failure = QStringLiteral("disk full");
            return false;
        }
        m_size += length;
        return true;
    }
    quint64 size() const override { return m_size; }
    std::optional<QString> failure() const override { return m_failure; }

private:
    quint64 m_capacity;
    quint64 m_size = 0;
    std::optional<QString> m_failure;
};

} // namespace KivoTest
