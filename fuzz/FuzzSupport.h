#pragma once
// What every fuzz harness shares: a quiet, isolated process (no log output, HOME and XDG
// folders in a private temporary folder, a QCoreApplication for the readers that need an
// event loop) and the input as a QByteArray over libFuzzer's own buffer, which is a heap
// block of exactly the input's size: one byte read past the end is an AddressSanitizer error.

#include <QByteArray>
#include <QtEndian>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace KivoFuzz {

// Once per process, from LLVMFuzzerInitialize (or the first input).
void setUp();

inline QByteArray view(const std::uint8_t* data, std::size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Splits an input into pieces: each piece is a little-endian u16 length and that many bytes;
// the last piece takes what is left. Lets one input script several transfers or channels.
class Pieces {
public:
    explicit Pieces(QByteArray input) : m_input(std::move(input)) {}
    bool atEnd() const { return m_at >= m_input.size(); }
    // The next piece; nullopt at the end.
    std::optional<QByteArray> next()
    {
        if (atEnd()) return std::nullopt;
        if (m_input.size() - m_at < 2) return take(m_input.size() - m_at);
        const quint16 length = qFromLittleEndian<quint16>(m_input.constData() + m_at);
        m_at += 2;
        return take(std::min<qsizetype>(length, m_input.size() - m_at));
    }
    // The raw length word of the next piece, for harnesses that give some values a meaning of
    // their own (a stall instead of bytes); nullopt when fewer than two bytes are left.
    std::optional<quint16> peekLength() const
    {
        if (m_input.size() - m_at < 2) return std::nullopt;
        return qFromLittleEndian<quint16>(m_input.constData() + m_at);
    }
    void skip(qsizetype n) { m_at = std::min(m_input.size(), m_at + n); }

private:
    QByteArray take(qsizetype n)
    {
        QByteArray out = m_input.mid(m_at, n);
        m_at += n;
        return out;
    }
    QByteArray m_input;
    qsizetype m_at = 0;
};

// Aborts with `what` when `condition` fails: a broken promise of a reader is a finding, the
// same as a crash (libFuzzer keeps the input).
void require(bool condition, const char* what);

} // namespace KivoFuzz

// Every harness defines LLVMFuzzerTestOneInput; the shared set-up runs from here.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
