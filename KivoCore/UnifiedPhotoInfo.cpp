/*
 * Turns a photo's property-list sidecar into labelled text rows by way of libplist. plistInfo
 * reads the file, owns the parsed tree for the length of the call and picks the contact rows
 * itself. For the other rows, textEntries first flattens a dictionary into a hash of QString, from
 * which compositeRowsFrom and colorRowsFrom select known keys in a fixed order. Nodes fetched from
 * the tree are borrowed, so they are valid only while the root lives.
 */
#include "KivoCore/UnifiedPhotoInfo.h"

#include <QFile>

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

namespace KivoCore {

namespace {

// A sidecar holds a few short texts; anything far larger is not one.
constexpr qint64 maxSidecarBytes = 4 * 1024 * 1024;

// Freeing a node frees everything below it, so only the root of a tree may be held by a PlistPtr,
// never a node fetched from a dictionary.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// Null is accepted, so the result of a dictionary lookup can be passed in directly.
std::optional<QString> stringValue(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (!value) return std::nullopt;
    QString text = QString::fromUtf8(value);
    // libplist hands out an allocated copy of the text, which the caller must free.
    std::free(value);
    return text;
}

// The text entries of a dictionary; `allText` tells whether every entry was text.
QHash<QString, QString> textEntries(plist_t dict, bool* allText = nullptr)
{
    QHash<QString, QString> out;
    if (allText) *allText = true;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dict, &iter);
    if (!iter) return out;
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, iter, &key, &value);
        // A null value marks the end of the dictionary. The key is normally null too by then, and
        // freeing null does nothing.
        if (!value) {
            std::free(key);
            break;
        }
        // A nested dictionary counts as an entry that is not text. "colorSettings" is one inside
        // the composite dictionary, so that caller does not ask for `allText`.
        if (const auto text = stringValue(value); text && key)
            out.insert(QString::fromUtf8(key), *text);
        else if (allText)
            *allText = false;
        std::free(key);
    }
    std::free(iter);
    return out;
}

} // namespace

QList<UnifiedPhotoInfo::Row> UnifiedPhotoInfo::compositeRowsFrom(const QHash<QString, QString>& entries)
{
    const QString subfolder = entries.value(QStringLiteral("template_subfolder"));
    // value() gives an empty string for a missing key, so a missing and an empty subfolder both
    // end here.
    if (subfolder.isEmpty()) return {};
    const auto title = entries.constFind(QStringLiteral("template_title"));
    // The subfolder stands in only when the title key is absent; a title that is present but empty
    // is shown empty.
    QList<Row> rows{{QStringLiteral("Template"), title != entries.cend() ? *title : subfolder}};
    const std::pair<const char*, const char*> adjustments[] = {{"adjustment_scale", "Scale"},
                                                               {"adjustment_offsetX", "Offset X"},
                                                               {"adjustment_offsetY", "Offset Y"}};
    for (const auto& [key, label] : adjustments) {
        const auto found = entries.constFind(QLatin1String(key));
        if (found != entries.cend()) rows.append({QLatin1String(label), *found});
    }
    return rows;
}

QList<UnifiedPhotoInfo::Row> UnifiedPhotoInfo::colorRowsFrom(const QHash<QString, QString>& entries)
{
    static const std::pair<const char*, const char*> table[] = {
        {"autoEnhance", "Auto Enhance"}, {"subjectOnly", "Subject Only"}, {"brightness", "Brightness"},
        {"contrast", "Contrast"},        {"saturation", "Saturation"},    {"warmth", "Warmth"},
        {"shadows", "Shadows"},          {"highlights", "Highlights"}};
    QList<Row> rows;
    for (const auto& [key, label] : table) {
        const auto found = entries.constFind(QLatin1String(key));
        if (found != entries.cend()) rows.append({QLatin1String(label), *found});
    }
    return rows;
}

UnifiedPhotoInfo::SidecarRows UnifiedPhotoInfo::plistInfo(const QString& path)
{
    QFile file(path);
    // The size is checked before anything is read, which also keeps the later cast to uint32_t
    // within range.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxSidecarBytes) return {};
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) return {};
    plist_t parsed = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &parsed);
    // Ownership is taken before the checks, so every return below frees the tree.
    const PlistPtr root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return {};

    SidecarRows rows;
    const std::pair<const char*, const char*> contacts[] = {{"email", "Email"}, {"code", "Code"}, {"account", "Account"},
                                                            {"location", "Location"}};
    for (const auto& [key, label] : contacts) {
        const std::optional<QString> text = stringValue(plist_dict_get_item(root.get(), key));
        if (!text || text->isEmpty()) continue;
        // A code of "12,34" becomes the row "Codes" with the value "12,34"; Account and Location
        // keep their label whatever the text holds.
        QString shown = QLatin1String(label);
        // A list of addresses or codes keeps its text and only takes the plural label.
        if ((shown == QLatin1String("Email") || shown == QLatin1String("Code")) && text->contains(QLatin1Char(',')))
            shown += QLatin1Char('s');
        rows.extraRows.append({shown, *text});
    }

    // Without a "compositeMetaData" dictionary the template keys are looked for at the top level,
    // and the colour rows stay empty.
    plist_t composite = plist_dict_get_item(root.get(), "compositeMetaData");
    if (composite && plist_get_node_type(composite) == PLIST_DICT) {
        rows.compositeRows = compositeRowsFrom(textEntries(composite));
        plist_t colors = plist_dict_get_item(composite, "colorSettings");
        if (colors && plist_get_node_type(colors) == PLIST_DICT) {
            // All or nothing: a single colour entry that is not text drops all the colour rows,
            // even those for readable keys.
            bool allText = false;
            const QHash<QString, QString> settings = textEntries(colors, &allText);
            if (allText) rows.colorRows = colorRowsFrom(settings);
        }
    } else {
        rows.compositeRows = compositeRowsFrom(textEntries(root.get()));
    }
    return rows;
}

} // namespace KivoCore
