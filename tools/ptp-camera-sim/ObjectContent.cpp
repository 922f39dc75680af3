#include "tools/ptp-camera-sim/ObjectContent.h"

#include <algorithm>
#include <cstring>
#include <vector>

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

quint64 mix(quint64 x) {
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Pseudo-random bytes computed once for the whole process. Its length is a prime, so no power
// of two (no block size a host reads in) is a multiple of it: a block delivered at the wrong
// offset never matches the bytes expected there.
constexpr std::size_t kPatternLength = 1048573;

const std::uint8_t* pattern() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(kPatternLength);
        for (std::size_t i = 0; i < b.size(); i += 8) {
            const quint64 v = mix(0x9E3779B97F4A7C15ull * (i / 8 + 1));
            std::memcpy(b.data() + i, &v, std::min<std::size_t>(8, b.size() - i));
        }
        return b;
    }();
    return bytes.data();
}

// The body of a generated object is the pattern, read from a starting point chosen by the
// seed: reading is a memcpy per stretch of pattern, so the simulator fills data as fast as
// memory moves it.
class GeneratedContent final : public ObjectContent {
public:
    GeneratedContent(quint64 size, quint32 seed, QByteArray head, QByteArray tail)
        : m_size(size), m_start(mix(quint64(seed) + 1) % kPatternLength), m_head(std::move(head)),
          m_tail(std::move(tail)), m_pattern(pattern()) {}
    quint64 size() const override { return m_size; }
    void read(quint64 offset, std::uint8_t* destination, std::size_t length) const override {
        const quint64 headSize = quint64(m_head.size());
        const quint64 tailStart = m_size - quint64(m_tail.size());
        while (length) {
            std::size_t n = 0;
            if (offset < headSize) {
                n = std::min<std::size_t>(length, std::size_t(headSize - offset));
                std::memcpy(destination, m_head.constData() + offset, n);
            } else if (offset >= tailStart) {
                const quint64 at = offset - tailStart;
                n = std::min<std::size_t>(length, std::size_t(quint64(m_tail.size()) - at));
                std::memcpy(destination, m_tail.constData() + at, n);
            } else {
                const std::size_t at = std::size_t((m_start + offset) % kPatternLength);
                n = std::min<std::size_t>({length, kPatternLength - at, std::size_t(tailStart - offset)});
                std::memcpy(destination, m_pattern + at, n);
            }
            destination += n;
            offset += n;
            length -= n;
        }
    }
private:
    quint64 m_size;
    quint64 m_start;
    QByteArray m_head;
    QByteArray m_tail;
    const std::uint8_t* m_pattern;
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
