#pragma once
// The Wi-Fi test panel's step log: one timestamped entry per thing the panel did or the Canon
// engine reported, appended only. PTPWiFiStepLog holds the entries and the rules that turn them
// (and the engine's connection facts) into what section "3. What is happening" shows;
// PTPWiFiStepLogView draws that. GUI thread only.

#include "KivoPTPKit/Camera/CardSlot.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QWidget>
#include <optional>

class QVBoxLayout;

namespace KivoPTPKit { enum class PTPTransportKind; }

namespace KivoPTPUIKit {

struct PTPWiFiStep {
    QUuid id;
    QDateTime time;
    QString text;
    bool isError = false;
};

class PTPWiFiStepLog {
public:
    // The section shows the newest rows only; the list itself is never trimmed.
    static constexpr int rowsShown = 12;

    // Appends a step with a new id; returns it.
    const PTPWiFiStep& append(QDateTime time, QString text, bool isError);
    const QList<PTPWiFiStep>& steps() const { return m_steps; }
    bool isEmpty() const { return m_steps.isEmpty(); }
    // The last rowsShown steps (all of them when fewer), oldest first.
    QList<PTPWiFiStep> visibleSteps() const;

    static QString emptyText() { return QStringLiteral("Nothing yet."); }
    // Hours, minutes and seconds in `locale`'s own form (with its AM/PM marker where it uses one).
    static QString timeText(const QDateTime& time, const QLocale& locale = QLocale());

    // "Photo arrived: <file name> (<size> MB)" in decimal megabytes with one decimal, or
    // "Photo arrived." when there is no file or its size cannot be read. Reads the file's size
    // (one stat) when `newest` is a local file.
    static QString photoLine(const std::optional<QUrl>& newest);
    static QString photoLine(const QString& fileName, std::optional<qint64> bytes);

    // The labelled rows under the steps while the panel is connected over Wi-Fi: "Camera",
    // "Connection", and "Card" when the body reported any slot.
    struct LiveRow {
        QString label;
        QString value;
        friend bool operator==(const LiveRow&, const LiveRow&) = default;
    };
    static QList<LiveRow> liveRows(const QString& cameraName, std::optional<KivoPTPKit::PTPTransportKind> transport,
                                   const QList<KivoPTPKit::CardSlot>& cardSlots);

private:
    QList<PTPWiFiStep> m_steps;
};

// Section 3's contents: "Nothing yet." or the visible steps (time column, then the text in the
// error colour for error steps), then the live rows. The texts come from cameras and the network
// and are shown as plain text. Rows are rebuilt only when what is shown changed.
class PTPWiFiStepLogView : public QWidget {
    Q_OBJECT
public:
    explicit PTPWiFiStepLogView(QWidget* parent = nullptr);
    void display(const PTPWiFiStepLog& log, const QList<PTPWiFiStepLog::LiveRow>& liveRows);

    // What is drawn, for checks: each visible step's text, and the live rows as "label: value".
    QStringList shownTexts() const;

private:
    QVBoxLayout* m_rows = nullptr;
    QList<QUuid> m_shownSteps;
    QList<PTPWiFiStepLog::LiveRow> m_shownLive;
    bool m_shownEmpty = false;
    bool m_drawn = false;
};

} // namespace KivoPTPUIKit
