/*
 * Translates camera codes to display texts and back by linear search over four constant tables.
 * Two shared functions do the searching, and a macro gives each table its own namespace with thin
 * functions that pass that table to them. The arrays have static storage, so a span from table()
 * stays valid for the whole run. A known code gives its table text, while an unknown one gives a
 * formatted text that cannot be turned back into a code.
 */
#include "KivoPTPKit/Canon/Protocol/CanonValueTables.h"

#include <array>

namespace KivoPTPKit {

namespace CanonValueTable {

QString label(std::span<const CanonValueEntry> table, quint16 raw, const char* fallbackFormat)
{
    // The codes have gaps, so entries are found by comparing codes and not by index.
    for (const auto& e : table)
        if (e.raw == raw) return QString::fromLatin1(e.label);
    // The cast matches %X, which reads an unsigned int; a plain quint16 would be promoted to int.
    // With "Av 0x%04X", code 0x0099 becomes "Av 0x0099".
    return QString::asprintf(fallbackFormat, unsigned(raw));
}

std::optional<quint16> raw(std::span<const CanonValueEntry> table, const QString& label)
{
    // The order of entries decides between equal labels: 20" stands under 0x0014 and 0x0015 in the
    // shutter table, so it gives 0x0014, and reading 0x0015 and writing its label back changes the
    // code.
    for (const auto& e : table)
        if (label == QLatin1String(e.label)) return e.raw;
    // A fallback text such as "Av 0x0099" ends here too, as does a label that differs only in case
    // or spacing.
    return std::nullopt;
}

} // namespace CanonValueTable

namespace {

// Eight codes make one full stop: 0x0008 is f/1.0, 0x0010 f/1.4, 0x0018 f/2.0. The asterisk keeps
// labels unique where two codes show the same number, so each label leads back to its own code.
// The array size must match the rows: a larger one would append entries with code 0 and a null
// label.
constexpr std::array<CanonValueEntry, 41> kAperture{{
    {0x0008, "f/1.0"}, {0x000B, "f/1.1"}, {0x000C, "f/1.2"}, {0x000D, "f/1.2*"},
    {0x0010, "f/1.4"}, {0x0013, "f/1.6"}, {0x0014, "f/1.8"}, {0x0015, "f/1.8*"},
    {0x0018, "f/2.0"}, {0x001B, "f/2.2"}, {0x001C, "f/2.5"}, {0x001D, "f/2.5*"},
    {0x0020, "f/2.8"}, {0x0023, "f/3.2"}, {0x0024, "f/3.5"}, {0x0025, "f/3.5*"},
    {0x0028, "f/4.0"}, {0x002B, "f/4.5"}, {0x002C, "f/4.5*"}, {0x002D, "f/5.0"},
    {0x0030, "f/5.6"}, {0x0033, "f/6.3"}, {0x0034, "f/6.7"}, {0x0035, "f/7.1"},
    {0x0038, "f/8.0"}, {0x003B, "f/9.0"}, {0x003C, "f/9.5"}, {0x003D, "f/10"},
    {0x0040, "f/11"}, {0x0043, "f/13"}, {0x0044, "f/13*"}, {0x0045, "f/14"},
    {0x0048, "f/16"}, {0x004B, "f/18"}, {0x004C, "f/19"}, {0x004D, "f/20"},
    {0x0050, "f/22"}, {0x0053, "f/25"}, {0x0054, "f/27"}, {0x0055, "f/29"},
    {0x0058, "f/32"},
}};

// Seven labels stand under two neighbouring codes; a label lookup gives the lower code.
constexpr std::array<CanonValueEntry, 74> kShutter{{
    {0x000C, "Bulb"}, {0x0010, "30\""}, {0x0013, "25\""}, {0x0014, "20\""}, {0x0015, "20\""},
    {0x0018, "15\""}, {0x001B, "13\""}, {0x001C, "10\""}, {0x001D, "10\""}, {0x0020, "8\""},
    {0x0023, "6\""}, {0x0024, "6\""}, {0x0025, "5\""}, {0x0028, "4\""}, {0x002B, "3.2\""},
    {0x002C, "3\""}, {0x002D, "2.5\""}, {0x0030, "2\""}, {0x0033, "1.6\""}, {0x0034, "1.5\""},
    {0x0035, "1.3\""}, {0x0038, "1\""}, {0x003B, "0.8\""}, {0x003C, "0.7\""}, {0x003D, "0.6\""},
    {0x0040, "0.5\""}, {0x0043, "0.4\""}, {0x0044, "0.3\""}, {0x0045, "0.3\""},
    {0x0048, "1/4"}, {0x004B, "1/5"}, {0x004C, "1/6"}, {0x004D, "1/6"},
    {0x0050, "1/8"}, {0x0053, "1/10"}, {0x0054, "1/10"}, {0x0055, "1/13"},
    {0x0058, "1/15"}, {0x005B, "1/20"}, {0x005C, "1/20"}, {0x005D, "1/25"},
    {0x0060, "1/30"}, {0x0063, "1/40"}, {0x0064, "1/45"}, {0x0065, "1/50"},
    {0x0068, "1/60"}, {0x006B, "1/80"}, {0x006C, "1/90"}, {0x006D, "1/100"},
    {0x0070, "1/125"}, {0x0073, "1/160"}, {0x0074, "1/180"}, {0x0075, "1/200"},
    {0x0078, "1/250"}, {0x007B, "1/320"}, {0x007C, "1/350"}, {0x007D, "1/400"},
    {0x0080, "1/500"}, {0x0083, "1/640"}, {0x0084, "1/750"}, {0x0085, "1/800"},
    {0x0088, "1/1000"}, {0x008B, "1/1250"}, {0x008C, "1/1500"}, {0x008D, "1/1600"},
    {0x0090, "1/2000"}, {0x0093, "1/2500"}, {0x0094, "1/3000"}, {0x0095, "1/3200"},
    {0x0098, "1/4000"}, {0x009B, "1/5000"}, {0x009C, "1/6000"}, {0x009D, "1/6400"},
    {0x00A0, "1/8000"},
}};

// Eight codes double the value (0x0048 is 100, 0x0050 is 200), with the steps between at +3 and
// +5. Code 0x0000 stands outside this scale.
constexpr std::array<CanonValueEntry, 33> kISO{{
    {0x0000, "Auto"}, {0x0028, "6"}, {0x0030, "12"}, {0x0038, "25"},
    {0x0040, "50"}, {0x0048, "100"}, {0x004B, "125"}, {0x004D, "160"},
    {0x0050, "200"}, {0x0053, "250"}, {0x0055, "320"}, {0x0058, "400"},
    {0x005B, "500"}, {0x005D, "640"}, {0x0060, "800"}, {0x0063, "1000"},
    {0x0065, "1250"}, {0x0068, "1600"}, {0x006B, "2000"}, {0x006D, "2500"},
    {0x0070, "3200"}, {0x0073, "4000"}, {0x0075, "5000"}, {0x0078, "6400"},
    {0x007B, "8000"}, {0x007D, "10000"}, {0x0080, "12800"}, {0x0083, "16000"},
    {0x0085, "20000"}, {0x0088, "25600"}, {0x0090, "51200"}, {0x0098, "102400"},
    {0x00A0, "204800"},
}};

// Codes such as 0x0007 and 0x0011 have no entry; 0x0007 is shown as "unknown (WB 0x0007)".
constexpr std::array<CanonValueEntry, 19> kWhiteBalance{{
    {0x0000, "Auto"},
    {0x0001, "Daylight"},
    {0x0002, "Cloudy"},
    {0x0003, "Tungsten"},
    {0x0004, "Fluorescent"},
    {0x0005, "Flash"},
    {0x0006, "Manual (set by shooting a white card or paper)"},
    {0x0008, "Shade"},
    {0x0009, "Color temperature"},
    {0x000A, "Custom: PC1"},
    {0x000B, "Custom: PC2"},
    {0x000C, "Custom: PC3"},
    {0x000F, "Manual 2"},
    {0x0010, "Manual 3"},
    {0x0012, "Manual 4"},
    {0x0013, "Manual 5"},
    {0x0014, "Custom: PC4"},
    {0x0015, "Custom: PC5"},
    {0x0017, "Auto (White priority)"},
}};

} // namespace

// The calls must stay qualified with CanonValueTable, because inside the generated namespace the
// plain names label and raw mean its own functions or parameters.
#define KIVO_CANON_TABLE(ns, array, fallback)                                               \
    namespace ns {                                                                          \
    std::span<const CanonValueEntry> table() { return array; }                              \
    QString label(quint16 raw) { return CanonValueTable::label(array, raw, fallback); }     \
    std::optional<quint16> raw(const QString& label) { return CanonValueTable::raw(array, label); } \
    }

// The namespace names must match those declared in the header. Each fallback needs exactly one
// %04X, as the format is only interpreted at run time.
KIVO_CANON_TABLE(CanonApertureValues, kAperture, "Av 0x%04X")
KIVO_CANON_TABLE(CanonShutterValues, kShutter, "Tv 0x%04X")
KIVO_CANON_TABLE(CanonISOValues, kISO, "ISO 0x%04X")
KIVO_CANON_TABLE(CanonWhiteBalanceValues, kWhiteBalance, "unknown (WB 0x%04X)")

#undef KIVO_CANON_TABLE

} // namespace KivoPTPKit
