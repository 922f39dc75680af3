#pragma once
// The "Capture Pipeline" section: whether the save folder is writable, how many photos and RAW
// side files wait in it, deleting the RAW side files, a fresh probe and a copyable support report.
// `CapturePipelinePresenter` holds the texts and the badge rule (pure); the widget reads the
// capture-health service and the Canon engine and shows them. GUI thread only.

#include "KivoPTPKit/Routing/CaptureSaveHealth.h"
#include "KivoPTPUIKit/PTPViewStyle.h"

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class QDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace KivoPTPKit { class CanonCameraManager; }

namespace KivoPTPUIKit {

struct CapturePipelinePresenter {
    using ProbeResult = KivoPTPKit::CaptureSaveHealth::ProbeResult;
    using ScratchStats = KivoPTPKit::CaptureSaveHealth::ScratchStats;

    enum class Tone { success, warning, error };
    struct Badge {
        QString text;
        QString symbol;
        Tone tone = Tone::success;
        bool bold = false;
        bool operator==(const Badge&) const = default;
    };

    static QString title() { return QStringLiteral("Capture Pipeline"); }
    static QString footer(bool showsStrandedRow);
    static QString navigationFooter();
    // None while no probe has run and nothing waits for attention.
    // `saveTrouble`: photos waiting for a real save that failed, and why (it outranks a probe
    // that passed: the probe's small file fits where a photo does not).
    static std::optional<Badge> badge(const std::optional<ProbeResult>& lastProbe, bool showsStrandedRow,
                                      const std::optional<ScratchStats>& scratch, const std::optional<ScratchStats>& raw,
                                      const std::optional<QString>& saveTrouble = std::nullopt);
    // The folder line's status: none means "Untested".
    static std::optional<Badge> folderStatus(const std::optional<ProbeResult>& lastProbe,
                                             const std::optional<QString>& saveTrouble = std::nullopt);
    static QString deleteTitle(qint64 rawCount);
    static QString deleteButton(qint64 rawBytes);
    static QString deleteMessage();
    static QString copyLabel(bool copied);
    static QString copySymbol(bool copied);
    // "3 (1.2 MB)" and, when the newest date is known, "newest 5 minutes ago".
    static QString countLine(const ScratchStats& stats);
    static std::optional<QString> newestLine(const ScratchStats& stats, const QDateTime& now);
    static QString relativeDate(const QDateTime& date, const QDateTime& now);
};

class CapturePipelineSection : public QWidget {
    Q_OBJECT
public:
    // `inlineRows`: the rows in the section itself; `push`: one row opening a page; `sheet`: one
    // button row opening a sheet.
    enum class Presentation { inlineRows, push, sheet };
    using ExtraReport = std::function<QList<KivoPTPKit::CaptureSaveHealth::PipelineReportSection>()>;
    // Runs `job` on the GUI thread after `delay` unless `context` went first.
    using Schedule = std::function<void(QObject* context, std::chrono::milliseconds delay, std::function<void()> job)>;

    struct Inputs {
        std::optional<QString> appVersion;
        bool showsStrandedRow = true;
        Presentation presentation = Presentation::inlineRows;
        ExtraReport extraReport;
    };

    CapturePipelineSection(Inputs inputs, KivoPTPKit::CaptureSaveHealth& health, KivoPTPKit::CanonCameraManager* canon,
                           QWidget* parent = nullptr, Schedule schedule = {});

    // What is on screen, for the screens that embed it and for checks.
    std::optional<CapturePipelinePresenter::Badge> currentBadge() const;
    QPushButton* summaryButton() const { return m_summary; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* testButton() const { return m_test; }
    QPushButton* copyButton() const { return m_copy; }
    QDialog* sheet() const { return m_sheet; }
    bool reportCopied() const { return m_reportCopied; }
    const std::optional<KivoPTPKit::CaptureSaveHealth::ScratchStats>& rawStats() const { return m_rawStats; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildSummary(QVBoxLayout* layout);
    void buildRows(QVBoxLayout* layout);
    void render();
    void readStats(bool scratch, bool raw);
    void confirmRawDelete();
    void openSheet();
    static QCoro::Task<> probe(QPointer<CapturePipelineSection> self, QString trigger, bool thenReadStats);
    static QCoro::Task<> copyReport(QPointer<CapturePipelineSection> self);

    Inputs m_inputs;
    QPointer<KivoPTPKit::CaptureSaveHealth> m_health;
    QPointer<KivoPTPKit::CanonCameraManager> m_canon;
    Schedule m_schedule;
    PTPViewStyle m_style;
    std::optional<KivoPTPKit::CaptureSaveHealth::ScratchStats> m_scratchStats;
    std::optional<KivoPTPKit::CaptureSaveHealth::ScratchStats> m_rawStats;
    bool m_reportCopied = false;

    QPushButton* m_summary = nullptr;
    QLabel* m_badgeIcon = nullptr;
    QLabel* m_badgeText = nullptr;
    QDialog* m_sheet = nullptr;

    QLabel* m_folderIcon = nullptr;
    QLabel* m_folderStatus = nullptr;
    QLabel* m_folderPath = nullptr;
    QLabel* m_folderDetail = nullptr;
    QWidget* m_strandedRow = nullptr;
    QLabel* m_strandedValue = nullptr;
    QLabel* m_strandedNewest = nullptr;
    QWidget* m_rawGroup = nullptr;
    QLabel* m_rawValue = nullptr;
    QLabel* m_rawNewest = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_test = nullptr;
    QPushButton* m_copy = nullptr;
};

} // namespace KivoPTPUIKit
