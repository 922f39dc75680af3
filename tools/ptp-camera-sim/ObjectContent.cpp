#include "tools/ptp-camera-sim/ObjectContent.h"

#include <algorithm>
#include <cstring>

namespace KivoCameraSim {

ObjectContent::~ObjectContent() = default;

QByteArray ObjectContent::readAll() const {
    QByteArray out(qsizetype(size()), Qt::Uninitialized);
    read(0, reinterpret_cast<std::uint8_t*>(out.data()), std::size_t(out.size()));
    return out;
}

namespace {
class HeldContent final : public ObjectContent {
public:
    explicit HeldContent(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    quint64 size() const override { return quint64(m_bytes.size()); }
    void read(quint64 offset, std::uint8_t* destination, std::size_t length) const override {
        std::memcpy(destination, m_bytes.constData() + offset, length);
    }
private:
    QByteArray m_bytes;
};

// Each 8-byte word is a hash of its index: random access at memory speed.
class GeneratedContent final : public ObjectContent {
public:
    GeneratedContent(quint64 size, quint32 seed, QByteArray head, QByteArray tail)
        : m_size(size), m_seed(seed), m_head(std::move(head)), m_tail(std::move(tail)) {}
    quint64 size() const override { return m_size; }
    void read(quint64 offset, std::uint8_t* destination, std::size_t length) const override {
        while (length) {
            std::size_t n = 0;
            if (offset < quint64(m_head.size())) {
                n = std::min<std::size_t>(length, std::size_t(quint64(m_head.size()) - offset));
                std::memcpy(destination, m_head.constData() + offset, n);
            } else if (offset >= m_size - quint64(m_tail.size())) {
                const quint64 at = offset - (m_size - quint64(m_tail.size()));
                n = std::min<std::size_t>(length, std::size_t(quint64(m_tail.size()) - at));
                std::memcpy(destination, m_tail.constData() + at, n);
            } else {
                const quint64 word = offset / 8;
                const std::size_t within = std::size_t(offset % 8);
                const quint64 limit = m_size - quint64(m_tail.size());
                n = std::min<std::size_t>({length, 8 - within, std::size_t(limit - offset)});
                const quint64 v = mix(word);
                std::memcpy(destination, reinterpret_cast<const std::uint8_t*>(&v) + within, n);
            }
            destination += n;
            offset += n;
            length -= n;
        }
    }
private:
    quint64 mix(quint64 x) const {
        x += 0x9E3779B97F4A7C15ull * (quint64(m_seed) + 1);
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }
    quint64 m_size;
    quint32 m_seed;
    QByteArray m_head;
    QByteArray m_tail;
};

std::shared_ptr<ObjectContent> shaped(quint64 size, quint32 seed, QByteArray head, QByteArray tail) {
    if (size < quint64(head.size() + tail.size())) {
        head = head.left(qsizetype(size));
        tail.clear();
    }
    return std::make_shared<GeneratedContent>(size, seed, std::move(head), std::move(tail));
}
} // namespace

std::shared_ptr<ObjectContent> ObjectContent::fromBytes(QByteArray bytes) {
    return std::make_shared<HeldContent>(std::move(bytes));
}

std::shared_ptr<ObjectContent> ObjectContent::generated(quint64 size, quint32 seed) {
    return shaped(size, seed, {}, {});
}

std::shared_ptr<ObjectContent> ObjectContent::jpeg(quint64 size, quint32 seed) {
    static const QByteArray head = QByteArray::fromHex("FFD8FFE1001845786966000049492A00080000000000000000000000");
    static const QByteArray tail = QByteArray::fromHex("FFD9");
    return shaped(size, seed, head, tail);
}

std::shared_ptr<ObjectContent> ObjectContent::raw(quint64 size, quint32 seed) {
    static const QByteArray head = QByteArray::fromHex("00000018667479706372782000000001637278206973006F6D");
    return shaped(size, seed, head, {});
}

} // namespace KivoCameraSim
