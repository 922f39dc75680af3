#pragma once
// The output vocabulary shared by the canvas and package readers: "output" with its
// templates, destinations, "whattoprint" and "photoEffect", and the text gathered since the
// most recent start tag. The readers own one each and add their own elements around it.

#include "KivoCore/KivoCanvas.h"
#include "KivoCore/KivoReaderKeySets.h"

#include <QXmlStreamAttributes>

namespace KivoCore {

class KivoOutputReader {
public:
    // Every start tag: clears the gathered text, then opens an output, template or destination.
    void startElement(const QString& name, const QXmlStreamAttributes& attributes);
    void characters(QStringView text) { m_currentText.append(text); }
    QString trimmedText() const { return m_currentText.trimmed(); }

    // End tag while a destination is open: a destination field, the destination's end or a
    // destination extra; clears the gathered text. False when no destination is open.
    bool endInDestination(const KivoCanvasKeySets& keys, const QString& name, const QString& value);
    // End of "filepath" inside a template, "template", "whattoprint" or "photoEffect"; false
    // for any other name.
    bool endTemplateOrText(const QString& name, const QString& value);

    bool inOutput() const { return m_inOutput; }
    void setInOutput(bool open) { m_inOutput = open; }
    void clearText() { m_currentText.clear(); }
    bool hasName() const { return !m_canvasName.isEmpty(); }
    void setName(const QString& name) { m_canvasName = name; }
    void appendExtra(const QString& name, const QString& value) { m_canvasExtras.emplace_back(name, value); }

    // The canvas read so far; its name is `fallbackName` when none was read.
    KivoCanvas canvas(const QUrl& id, const QString& fallbackName) const;
    // Forgets the canvas read so far (name, url, texts, templates, destinations, extras).
    void clearCanvas();

private:
    QString m_canvasName;
    std::optional<QString> m_canvasURLAttr;
    QString m_whatToPrint;
    QString m_photoEffect;
    std::vector<KivoCanvasTemplate> m_templates;
    std::vector<KivoCanvasDestination> m_destinations;
    KivoExtras m_canvasExtras;
    QString m_currentText;

    bool m_inOutput = false;
    bool m_inTemplate = false;
    bool m_inDestination = false;
    QString m_templateRole;
    QString m_templateFilepath;
    std::optional<KivoCanvasDestination::Kind> m_destKind;
    KivoCanvasDestination m_dest;
};

} // namespace KivoCore
