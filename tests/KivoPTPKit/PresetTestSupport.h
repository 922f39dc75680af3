/*
 * Lets preset code run against a camera that is described by plain public fields. A test fills the
 * fields, passes the camera on through the PTPCameraManaging contract and then checks the recorded
 * writes and the log lines. Setters finish without suspending and most take effect at once; a
 * format family change is parked and applied by settle(), which the family and image quality
 * option getters call first. Time therefore comes from the given clock, but a due switch becomes
 * visible when one of those getters is read.
 */
#pragma once
// Shared pieces of the preset tests: a fake camera implementing the camera contract (with
// optional Canon exact qualities and lists that switch some time after a write), and a
// capture of the "preset" log lines.

#include "KivoLog/Log.h"
#include "TestSupport/LogCapture.h"
#include "KivoPTPKit/Presets/PresetCamera.h"
#include "Platform/Clock.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>

namespace KivoPresetTest {

using namespace KivoPTPKit;

// A codec with a fixed table of (setting, code, label).
class TableCodec : public PTPSettingCodec {
public:
    // One row of the table. Rows are searched in order, so with duplicates the first match wins in
    // either direction.
    struct Entry { PTPSetting setting; quint16 code; QString label; };
    explicit TableCodec(QList<Entry> entries) : m_entries(std::move(entries)) {}
    // The label must match exactly and belong to the same setting. An unknown label gives no code,
    // which is how tests get values that are stored without a raw code.
    std::optional<quint16> raw(const QString& label, PTPSetting setting) const override {
        for (const Entry& e : m_entries)
            if (e.setting == setting && e.label == label) return e.code;
        return std::nullopt;
    }
    std::optional<QString> label(quint16 raw, PTPSetting setting) const override {
        for (const Entry& e : m_entries)
            if (e.setting == setting && e.code == raw) return e.label;
        return std::nullopt;
    }
private:
    QList<Entry> m_entries;
};

class FakeCamera : public PTPCameraManaging {
public:
    // The clock is not owned and must outlive the camera. Without one, now() stays 0: a family
    // switch with a positive delay never happens, one with delay 0 happens at the next read.
    explicit FakeCamera(Platform::Clock* clock = nullptr) : m_clock(clock) {}

    QString name = QStringLiteral("Canon EOS R6 Mark II");
    QString manufacturer = QStringLiteral("Canon Inc.");
    std::optional<QString> model; // reported model; none: the camera name
    // A setting missing from this map reads as an empty label, and one missing from optionLists as
    // an empty list.
    std::map<PTPSetting, QString> current;
    std::map<PTPSetting, QStringList> optionLists;
    std::shared_ptr<const PTPSettingCodec> codec;
    // Every setter call, in order: (what, label).
    QList<QPair<QString, QString>> writes;

    // Still format group.
    std::optional<QString> family;
    // Fixed for the life of the fake: a family switch changes the reported family and possibly the
    // quality list, never these options.
    QStringList familyOptions;
    bool familyDisplayOnly = false;
    bool combines = false;
    // After setStillFormatFamily, the camera reports the new family and `qualityListFor[family]`
    // only once `switchDelayMs` of clock time has passed (never when negative).
    qint64 switchDelayMs = 0;
    // A family without an entry here still switches but leaves the quality options as they were.
    std::map<QString, QStringList> qualityListFor;

    std::optional<QString> jpeg;
    QStringList jpegOptions;
    bool jpegDisplayOnly = false;
    std::optional<QString> size;
    QStringList sizeOptions;
    bool sizeDisplayOnly = false;
    // When set, the extras' option list becomes `extraOptionsLater` at this clock time.
    std::optional<qint64> jpegOptionsAppearAtMs;
    // Takes over at an absolute clock time, not at a delay after some write: with 600 set, a read
    // at 599 still gives jpegOptions and one at 600 gives this list.
    QStringList jpegOptionsLater;
    // Makes setJpegQuality() record its write and then report no value at all, instead of the
    // label just set.
    bool setterLeavesNoValue = false;

    // The rest of the contract: a connected camera with nothing to show.
    PTPConnectionState connectionState() const override { return PTPConnectionState::connected(); }
    std::optional<QString> lastErrorMessage() const override { return std::nullopt; }
    QList<CameraItem> items() const override { return {}; }
    CameraImage lastCapturedImage() const override { return nullptr; }
    int savedPhotoCount() const override { return 0; }
    QList<QUrl> savedPhotoURLs() const override { return {}; }
    bool isDownloading() const override { return false; }
    void startAutoMonitor() override {}
    void startSearching() override {}
    void stopSearching() override {}
    void disconnect() override {}
    QCoro::Task<> takePicture() override { co_return; }
    QCoro::Task<> refreshAllSettings() override { co_return; }
    QList<QUrl> ptpScratchOrphanURLs() override { return {}; }
    void refreshScratchFolder() override {}
    void removeScratchFile(QUrl) override {}
    void clearScratchFolder() override {}
    QCoro::Task<QUrl> download(CameraItem) override { co_return QUrl(); }

    QString cameraName() const override { return name; }
    // Falls back to the camera name only when no model is set; a model set to an empty string is
    // reported as empty.
    QString reportedModel() const override { return model.value_or(name); }
    QString cameraManufacturer() const override { return manufacturer; }
    QString aperture() const override { return value(PTPSetting::aperture); }
    QString shutterSpeed() const override { return value(PTPSetting::shutterSpeed); }
    QString iso() const override { return value(PTPSetting::iso); }
    QString whiteBalance() const override { return value(PTPSetting::whiteBalance); }
    QString imageQuality() const override { return value(PTPSetting::imageQuality); }
    std::shared_ptr<const PTPSettingCodec> settingCodec() const override { return codec; }
    QStringList apertureOptions() const override { return list(PTPSetting::aperture); }
    QStringList shutterSpeedOptions() const override { return list(PTPSetting::shutterSpeed); }
    QStringList isoOptions() const override { return list(PTPSetting::iso); }
    QStringList whiteBalanceOptions() const override { return list(PTPSetting::whiteBalance); }
    // Settles before reading, because a due family switch replaces this very list.
    QStringList imageQualityOptions() const override { settle(); return list(PTPSetting::imageQuality); }
    QCoro::Task<> setAperture(QString l) override { record(PTPSetting::aperture, QStringLiteral("aperture"), l); co_return; }
    QCoro::Task<> setShutterSpeed(QString l) override { record(PTPSetting::shutterSpeed, QStringLiteral("shutterSpeed"), l); co_return; }
    QCoro::Task<> setISO(QString l) override { record(PTPSetting::iso, QStringLiteral("iso"), l); co_return; }
    QCoro::Task<> setWhiteBalance(QString l) override { record(PTPSetting::whiteBalance, QStringLiteral("whiteBalance"), l); co_return; }
    QCoro::Task<> setImageQuality(QString l) override { record(PTPSetting::imageQuality, QStringLiteral("imageQuality"), l); co_return; }

    std::optional<QString> stillFormatFamily() const override { settle(); return family; }
    QStringList stillFormatFamilyOptions() const override { return familyOptions; }
    bool isStillFormatFamilyDisplayOnly() const override { return familyDisplayOnly; }
    // The write is recorded immediately, but the old family stays visible until the delay is over.
    // A second call before the switch was applied replaces the pending family and restarts the
    // delay.
    QCoro::Task<> setStillFormatFamily(QString l) override {
        writes.append({QStringLiteral("family"), l});
        m_pendingFamily = l;
        // With a delay of 300 set at time 0 the switch is due at 300, so a read at 299 still sees
        // the old family. The value -1 marks a switch that never comes.
        m_switchAt = switchDelayMs < 0 ? -1 : now() + switchDelayMs;
        co_return;
    }
    bool combinesStillFormatFamily() const override { return combines; }
    std::optional<QString> jpegQuality() const override { return jpeg; }
    QStringList jpegQualityOptions() const override {
        if (jpegOptionsAppearAtMs && now() >= *jpegOptionsAppearAtMs) return jpegOptionsLater;
        return jpegOptions;
    }
    bool isJpegQualityDisplayOnly() const override { return jpegDisplayOnly; }
    QCoro::Task<> setJpegQuality(QString l) override {
        writes.append({QStringLiteral("jpegQuality"), l});
        if (setterLeavesNoValue) jpeg.reset(); else jpeg = l;
        co_return;
    }
    std::optional<QString> stillImageSize() const override { return size; }
    QStringList stillImageSizeOptions() const override { return sizeOptions; }
    bool isStillImageSizeDisplayOnly() const override { return sizeDisplayOnly; }
    QCoro::Task<> setStillImageSize(QString l) override {
        writes.append({QStringLiteral("imageSize"), l});
        size = l;
        co_return;
    }

    qint64 now() const { return m_clock ? m_clock->monotonicMs() : 0; }

protected:
    QString value(PTPSetting s) const { auto it = current.find(s); return it == current.end() ? QString() : it->second; }
    QStringList list(PTPSetting s) const { auto it = optionLists.find(s); return it == optionLists.end() ? QStringList() : it->second; }
    // Accepts any label, even one that is not in the option list, so a wrongly sent value shows up
    // in writes instead of being dropped.
    void record(PTPSetting s, const QString& what, const QString& l) { writes.append({what, l}); current[s] = l; }
    // Applies a due family switch once and then forgets it. It runs from const getters, hence the
    // const_cast, which is valid as long as the camera object itself was not declared const.
    void settle() const {
        if (!m_pendingFamily || m_switchAt < 0 || now() < m_switchAt) return;
        auto* self = const_cast<FakeCamera*>(this);
        self->family = *m_pendingFamily;
        auto it = qualityListFor.find(*m_pendingFamily);
        // Replaces the offered qualities only. The current quality label stays, even if the new
        // list no longer contains it.
        if (it != qualityListFor.end()) self->optionLists[PTPSetting::imageQuality] = it->second;
        self->m_pendingFamily.reset();
    }

private:
    Platform::Clock* m_clock;
    std::optional<QString> m_pendingFamily;
    qint64 m_switchAt = -1;
};

// The "preset" lines the shared logger writes while alive.
class LogCapture {
public:
    QStringList lines() const { return m_capture.messages(QStringLiteral("preset")); }
    // Messages of the same category as lines(), narrowed to error level and kept in the order they
    // were logged.
    QStringList errors() const {
        QStringList out;
        for (const KivoLog::LogEntry& e : m_capture.entries())
            if (e.category == QStringLiteral("preset") && e.level == KivoLog::LogLevel::error) out << e.message;
        return out;
    }
    bool has(const QString& line) const { return lines().contains(line); }
    void clear() { m_capture.clear(); }
private:
    KivoTest::LogCapture m_capture;
};

} // namespace KivoPresetTest
