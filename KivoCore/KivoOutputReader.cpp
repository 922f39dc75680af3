/*
 * Gathers the parts of one canvas from XML events and hands out a copy of them as a KivoCanvas.
 * Start tags open a scope and reset its fields; text is judged only at the end tag, when the
 * caller passes the trimmed text to endInDestination and, if that returns false, to
 * endTemplateOrText. The canvas must be taken before clearCanvas() wipes it for the next one.
 */
#include "KivoCore/KivoOutputReader.h"

#include "KivoCore/KivoTemplateValues.h"
#include "KivoCore/KivoXmlEvents.h"

namespace KivoCore {

std::optional<KivoCanvasDestination::Kind> KivoCanvasDestination::kindFromRaw(const QString& raw) {
    if (raw == QLatin1String("printer")) return Kind::printer;
    if (raw == QLatin1String("filepath")) return Kind::filepath;
    return std::nullopt;
}

void KivoOutputReader::startElement(const QString& name, const QXmlStreamAttributes& attributes) {
    m_currentText.clear();
    if (name == QLatin1String("output")) {
        m_inOutput = true;
        const auto outputName = kivoAttribute(attributes, QLatin1StringView("name"));
        // The first non-empty name and the first url present win until clearCanvas(), so a later
        // output tag cannot replace them, nor a name given through setName().
        if (m_canvasName.isEmpty() && outputName) m_canvasName = *outputName;
        if (!m_canvasURLAttr) m_canvasURLAttr = kivoAttribute(attributes, QLatin1StringView("url"));
    } else if (name == QLatin1String("template")) {
        m_inTemplate = true;
        m_templateRole = kivoAttribute(attributes, QLatin1StringView("id")).value_or(QString());
        m_templateFilepath.clear();
    } else if (name == QLatin1String("destination")) {
        m_inDestination = true;
        m_destKind = KivoCanvasDestination::kindFromRaw(kivoAttribute(attributes, QLatin1StringView("type")).value_or(QString()));
        m_dest = KivoCanvasDestination();
    }
}

// An open destination consumes every end tag, even an unknown one without text. The caller must
// stop on true, or a destination field could also be stored as canvas data.
bool KivoOutputReader::endInDestination(const KivoCanvasKeySets& keys, const QString& name, const QString& value) {
    if (!m_inDestination) return false;
    if (keys.knownDestKeys.contains(name)) {
        // Five of the six known keys are named in this chain, so its last two branches stand for
        // filepath, which goes to an open template before the destination. A key added to
        // knownDestKeys needs its own branch, or its text would overwrite a path.
        if (name == QLatin1String("queue")) m_dest.queue = value;
        else if (name == QLatin1String("model")) m_dest.model = value;
        else if (name == QLatin1String("papersize")) m_dest.papersize = value;
        else if (name == QLatin1String("gravity")) m_dest.gravity = value;
        else if (name == QLatin1String("copies")) m_dest.copies = kivoInteger(value);
        else if (m_inTemplate) m_templateFilepath = value;
        else m_dest.filepath = value;
    } else if (name == QLatin1String("destination")) {
        m_dest.id = QUuid::createUuid();
        // A missing or unrecognised type leaves m_destKind empty, and the destination then counts
        // as a filepath one.
        m_dest.kind = m_destKind.value_or(KivoCanvasDestination::Kind::filepath);
        m_destinations.push_back(std::move(m_dest));
        m_dest = KivoCanvasDestination();
        m_inDestination = false;
        m_destKind.reset();
    } else if (kivoDestinationExtrasTarget(value) == KivoExtrasTarget::destination) {
        m_dest.extras.emplace_back(name, value);
    }
    m_currentText.clear();
    return true;
}

bool KivoOutputReader::endTemplateOrText(const QString& name, const QString& value) {
    if (name == QLatin1String("filepath") && m_inTemplate) {
        m_templateFilepath = value;
    } else if (name == QLatin1String("template")) {
        // A template with neither id nor path is dropped; a path alone is kept under the role
        // "(unnamed)".
        if (!m_templateRole.isEmpty() || !m_templateFilepath.isEmpty()) {
            const QString role = m_templateRole.isEmpty() ? QStringLiteral("(unnamed)") : m_templateRole;
            m_templates.push_back(KivoCanvasTemplate{QUuid::createUuid(), role, m_templateFilepath});
        }
        m_inTemplate = false;
    } else if (name == QLatin1String("whattoprint")) {
        m_whatToPrint = value;
    } else if (name == QLatin1String("photoEffect")) {
        m_photoEffect = value;
    } else {
        return false;
    }
    return true;
}

KivoCanvas KivoOutputReader::canvas(const QUrl& id, const QString& fallbackName) const {
    return KivoCanvas{id, m_canvasName.isEmpty() ? fallbackName : m_canvasName, m_canvasURLAttr, m_templates,
                      m_whatToPrint, m_photoEffect, m_destinations, m_canvasExtras};
}

void KivoOutputReader::clearCanvas() {
    m_canvasName.clear();
    m_whatToPrint.clear();
    m_photoEffect.clear();
    m_canvasURLAttr.reset();
    m_templates.clear();
    m_destinations.clear();
    m_canvasExtras.clear();
}

} // namespace KivoCore
