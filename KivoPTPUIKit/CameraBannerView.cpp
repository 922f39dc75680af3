/*
 * Shows the camera's state as a dot, one status line and a counter. Input arrives by two ways: the
 * host passes counts and labels to setInputs(), and signals of the observed camera call refresh().
 * Both end in refresh(), which reads the camera's present values, lets content() decide on the
 * texts and the dot, and copies the result into the child widgets. The camera is held by a
 * QPointer and is not owned.
 */
#include "KivoPTPUIKit/CameraBannerView.h"

#include "KivoPTPKit/Engine/SaveBacklog.h"
#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPUIKit/SmallWidgets.h"
#include "KivoUIKit/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>

namespace KivoPTPUIKit {

using KivoPTPKit::PTPConnectionState;

CameraBannerView::Content CameraBannerView::content(const PTPConnectionState& state, const QString& cameraName,
                                                    bool isDownloading, qint64 downloadedCount, qint64 totalCount,
                                                    const std::optional<QString>& vendorLabel,
                                                    const std::optional<QString>& pipeSymbol,
                                                    const std::optional<QString>& saveTrouble)
{
    using Kind = PTPConnectionState::Kind;
    Content out{Dot::red, {}, false, QString::number(downloadedCount) + QStringLiteral(" / ") + QString::number(totalCount)};

    // Downloading is tested before the connection state, so the dot is blue during a download
    // whatever the state; the status line mentions the download only while connected.
    if (isDownloading) out.dot = Dot::blue;
    else if (state.kind() == Kind::connected) out.dot = Dot::green;
    else if (state.kind() == Kind::searching || state.kind() == Kind::connecting) out.dot = Dot::yellow;
    else out.dot = Dot::red;

    // With the label "Demo" the lines below read "< Searching for Demo Camera… >" and "< No Demo
    // Camera Connected >"; without a label the word "Camera" stands alone.
    const QString subject = vendorLabel ? *vendorLabel + QStringLiteral(" Camera") : QStringLiteral("Camera");
    const bool hasName = !cameraName.isEmpty();
    switch (state.kind()) {
    case Kind::connected:
        if (isDownloading) out.statusLine = hasName ? cameraName + QStringLiteral(" — Downloading…") : QStringLiteral("Downloading…");
        else out.statusLine = hasName ? cameraName : QStringLiteral("Connected");
        out.showsPipeSymbol = pipeSymbol.has_value();
        break;
    case Kind::connecting:
        out.statusLine = hasName ? cameraName + QStringLiteral(" — Connecting…") : QStringLiteral("Connecting…");
        break;
    case Kind::searching:
        out.statusLine = QStringLiteral("< Searching for ") + subject + QStringLiteral("… >");
        break;
    case Kind::disconnected:
        out.statusLine = hasName ? cameraName + QStringLiteral(" — Disconnected")
                                 : QStringLiteral("< No ") + subject + QStringLiteral(" Connected >");
        break;
    case Kind::error:
        out.statusLine = QStringLiteral("Error: ") + state.errorMessage();
        break;
    }
    // Photos that are not being saved outrank every other state: the operator must see it.
    if (saveTrouble) {
        out.dot = Dot::red;
        // The dot turns red in any state, but the line is replaced only while connected, so that
        // an error or a lost connection keeps its own text. For a camera named "Studio A" the line
        // becomes "Studio A — " followed by the trouble text.
        if (state.kind() == Kind::connected) out.statusLine = (hasName ? cameraName + QStringLiteral(" — ") : QString()) + *saveTrouble;
    }
    return out;
}

std::optional<QString> CameraBannerView::saveTrouble(const KivoPTPKit::PTPCameraManaging* manager)
{
    if (!manager) return std::nullopt;
    if (auto text = KivoPTPKit::SaveBacklog::operatorText(manager->pendingSaveCount(), manager->saveFailureReason())) return text;
    return manager->shootingRefusal();
}

QColor CameraBannerView::color(Dot dot)
{
    switch (dot) {
    case Dot::blue: return QColor(0x0a, 0x84, 0xff);
    case Dot::green: return QColor(0x30, 0xd1, 0x58);
    case Dot::yellow: return QColor(0xff, 0xd6, 0x0a);
    case Dot::red: return QColor(0xff, 0x45, 0x3a);
    }
    // Reached only by a value outside the enum; a new Dot needs its own case above.
    return Qt::gray;
}

CameraBannerView::CameraBannerView(KivoPTPKit::PTPCameraManaging* manager, qint64 downloadedCount, qint64 totalCount,
                                   std::optional<QString> vendorLabel, std::optional<QString> pipeSymbol,
                                   QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(6);
    m_dot = new StatusDot(7, this);
    m_status = new ElidedLabel(this);
    m_status->setFont(sizedFont(font(), 11));
    m_counter = new QLabel(this);
    m_counter->setFont(sizedFont(font(), 10, true));
    QPalette counterPalette = m_counter->palette();
    counterPalette.setColor(QPalette::WindowText, secondaryTextColor(palette()));
    m_counter->setPalette(counterPalette);
    // The counter keeps its full width, so a narrow banner takes the space from the status line,
    // which has the stretch.
    m_counter->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    row->addWidget(m_status, 1, Qt::AlignVCenter);
    row->addSpacing(4);
    row->addWidget(m_counter, 0, Qt::AlignVCenter);
    setInputs(manager, downloadedCount, totalCount, std::move(vendorLabel), std::move(pipeSymbol));
}

void CameraBannerView::setInputs(KivoPTPKit::PTPCameraManaging* manager, qint64 downloadedCount, qint64 totalCount,
                                 std::optional<QString> vendorLabel, std::optional<QString> pipeSymbol)
{
    // For a camera already observed, new counts or labels leave its connections alone. A different
    // camera, or an empty connection list as on the first call, goes through observe().
    if (manager != m_manager.data() || m_connections.isEmpty()) observe(manager);
    m_downloaded = downloadedCount;
    m_total = totalCount;
    m_vendorLabel = std::move(vendorLabel);
    m_pipeSymbol = std::move(pipeSymbol);
    refresh();
}

void CameraBannerView::observe(KivoPTPKit::PTPCameraManaging* manager)
{
    // Old connections must go first: a former camera would otherwise keep triggering refreshes,
    // and returning to it would connect it twice.
    for (const auto& c : m_connections) disconnect(c);
    m_connections.clear();
    m_manager = manager;
    if (!manager) return;
    using M = KivoPTPKit::PTPCameraManaging;
    // The signals share one braced list, which compiles only while their pointer types are
    // identical. A signal with other parameters needs its own connect call.
    for (auto signal : {&M::connectionStateChanged, &M::cameraNameChanged, &M::isDownloadingChanged, &M::saveBacklogChanged,
                        &M::shootingRefusalChanged}) {
        m_connections << connect(manager, signal, this, &CameraBannerView::refresh);
    }
}

void CameraBannerView::refresh()
{
    // Once the camera object is destroyed the pointer reads null, and the next refresh shows the
    // disconnected texts with an empty name.
    const PTPConnectionState state = m_manager ? m_manager->connectionState() : PTPConnectionState::disconnected();
    const QString name = m_manager ? m_manager->cameraName() : QString();
    const bool downloading = m_manager && m_manager->isDownloading();
    m_shown = content(state, name, downloading, m_downloaded, m_total, m_vendorLabel, m_pipeSymbol, saveTrouble(m_manager));
    m_dot->setColor(color(m_shown.dot));
    // What the camera is doing (its state, the count and its reason) stays readable in a narrow
    // strip: the camera's name gives way.
    const QString named = name + QStringLiteral(" \u2014 ");
    const std::optional<QString> trouble = saveTrouble(m_manager);
    QString kept;
    // For "Studio A — Downloading…" the kept part is "Downloading…". Without a name, a trouble
    // text that ends the line is kept instead. A line that holds just the name, or a searching
    // text, has no kept part.
    if (!name.isEmpty() && m_shown.statusLine.startsWith(named)) kept = m_shown.statusLine.mid(named.size());
    else if (trouble && m_shown.statusLine.endsWith(*trouble)) kept = *trouble;
    m_status->setKeptTail(kept);
    m_status->setText(m_shown.statusLine);
    // A null icon is passed when no symbol applies, instead of skipping the call, because a symbol
    // set during an earlier connection would otherwise stay.
    m_status->setTrailingIcon(m_shown.showsPipeSymbol && m_pipeSymbol ? KivoUIKit::SymbolIcons::icon(*m_pipeSymbol) : QIcon());
    m_counter->setText(m_shown.counter);
}

// These accessors read the child widgets and not m_shown, so a test can tell whether refresh()
// really passed the content on; currentContent() gives only what was computed.
QString CameraBannerView::statusText() const { return m_status->text(); }
QString CameraBannerView::shownStatusText() const { return m_status->shownText(); }
QString CameraBannerView::counterText() const { return m_counter->text(); }
QColor CameraBannerView::dotColor() const { return m_dot->color(); }
bool CameraBannerView::showsPipeSymbol() const { return m_status->hasTrailingIcon(); }

} // namespace KivoPTPUIKit
