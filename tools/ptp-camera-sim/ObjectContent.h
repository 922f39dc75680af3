#pragma once
// The bytes of one object on the simulated card: held in memory, or generated on demand
// from a seed so that a 100 MB test object costs no memory at all. Read-only once made;
// safe to read from any thread.

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace KivoCameraSim {

class ObjectContent {
public:
    virtual ~ObjectContent();
    virtual quint64 size() const = 0;
    // Copies bytes [offset, offset + length) to `destination`; the range must lie inside.
    virtual void read(quint64 offset, std::uint8_t* destination, std::size_t length) const = 0;

    // All bytes (for small objects and for checks in tests).
    QByteArray readAll() const;

    static std::shared_ptr<ObjectContent> fromBytes(QByteArray bytes);
    // `size` deterministic pseudo-random bytes, the same for the same seed, kept nowhere.
    static std::shared_ptr<ObjectContent> generated(quint64 size, quint32 seed);
    // A JPEG-shaped object: SOI/APP1 header, generated body, EOI marker.
    static std::shared_ptr<ObjectContent> jpeg(quint64 size, quint32 seed);
    // A RAW-shaped object (ISO media "ftyp crx " header, generated body).
    static std::shared_ptr<ObjectContent> raw(quint64 size, quint32 seed);
};

} // namespace KivoCameraSim
