/*
 * Shows the probe's camera records as cards and as copyable text, and turns button clicks into
 * probe calls. Showing the widget starts browsing and hiding it stops. The probe answers through
 * its two change signals, both of which run `rebuild`, and that reads the records afresh and
 * replaces the card list. The view keeps no copy of the records: button handlers go back to the
 * probe at click time, by list position or by a captured id. The static text functions work on
 * records alone, so the report, the cards and the choice of target camera can be checked without a
 * window.
 */
#include "KivoPtpCamera/Identity/CameraIdentityView.h"

#include "KivoPTPKit/Routing/CameraVendorRouter.h"
#include "KivoPtpCamera/CameraSession.h"
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"
#include "KivoUIKit/SymbolIcons.h"
#include "Platform/Clock.h"
#include "Platform/ImageCapture/ImageCaptureService.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace KivoPtpCamera {

namespace {
// Stands for an absent value in both the copied report and the cards, so the two read alike.
const QString notReported = QStringLiteral("nil — not reported");
const QColor orange(255, 149, 0);

// Lowercase digits without prefix or padding; callers add "0x". A 16-bit value of 1193 gives
// "4a9", not "04a9".
QString hex(quint32 value) { return QString::number(value, 16); }

QColor secondaryColor(const QWidget* w) { return w->palette().color(QPalette::PlaceholderText); }

// A font sized in pixels reports a point size of -1, which must not be scaled and set back, so
// such a font keeps its size. The weight is set in either case: leaving out `bold` clears a bold
// face inherited from the widget.
QFont scaled(QFont font, double factor, bool bold = false)
{
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}
QFont captionFont(const QWidget* w) { return scaled(w->font(), 0.85); }
QFont caption2Font(const QWidget* w) { return scaled(w->font(), 0.78); }
// Takes the family from the system's fixed-pitch font but the size from the caption font, so a
// value matches the label beside it.
QFont monoCaptionFont(const QWidget* w)
{
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(captionFont(w).pointSizeF());
    return mono;
}

// Labels here wrap and can be selected with the mouse by default; one-line labels switch wrapping
// off afterwards. The parent owns the result.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);   // names, serials and notes as the device reports them
    label->setFont(font);
    // `palette()` hands out a constant reference, so the colour is changed in a copy and set back.
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

// The style is bound to the object name because QLabel derives from QFrame: a bare "QFrame"
// selector would also paint the background behind the labels inside the frame.
void fillRounded(QFrame* frame, const QString& name, int radius, double alpha)
{
    frame->setObjectName(name);
    // The opacity is halved and mapped to 0–255, with the fraction cut off: 0.3 gives 38 (from
    // 38.25) and 0.4 gives 51, the same as the badge's fixed value.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(128, 128, 128, %2); border-radius: %3px; }")
                             .arg(name)
                             .arg(int(alpha * 255 * 0.5))
                             .arg(radius));
}
} // namespace

// What `makeCard` leaves behind for the accessors at the end. The widgets belong to the card's
// frame, so these pointers hold until the next `rebuild`. `note` stays null for a record without a
// session note.
struct CameraIdentityView::Card {
    QPushButton* reRead = nullptr;
    QLabel* note = nullptr;
    bool disconnectRow = false;
};

// ---- texts -------------------------------------------------------------------------------------

QString CameraIdentityView::reportBlock(const Found& r)
{
    // Two fillers are used: a dash for what a probe has yet to supply, and `notReported` for the
    // serial and persistent id known from listing.
    const QString dash = QStringLiteral("—");
    QStringList codes;
    for (quint16 code : r.canonPropCodes) codes << QStringLiteral("0x") + hex(code);
    // Without a serial, the session note picks the wording: a record with a note reads "not
    // exposed over USB", one without reads "not probed yet".
    const QString serialOpen = r.serialAfterOpen.value_or(
        r.sessionNote ? QStringLiteral("nil — not exposed over USB") : QStringLiteral("not probed yet"));
    // The labels are padded by hand so that the colons line up in a fixed-pitch font; a new line
    // needs its colon in the same column.
    return QStringList{r.name,
                       QStringLiteral("  body serial   : ") + r.serial.value_or(notReported),
                       QStringLiteral("  serial (open) : ") + serialOpen,
                       QStringLiteral("  serial (PTP)  : ") + r.ptpSerial.value_or(dash),
                       QStringLiteral("  model  (PTP)  : ") + r.ptpModel.value_or(dash),
                       QStringLiteral("  ptp caps      : ") + r.ptpCapabilities.value_or(dash),
                       QStringLiteral("  canon props   : ") + (codes.isEmpty() ? dash : codes.join(QLatin1Char(' '))),
                       QStringLiteral("  session note  : ") + r.sessionNote.value_or(dash),
                       QStringLiteral("  persistent ID : ") + r.persistentID.value_or(notReported),
                       QStringLiteral("  usb location  : 0x") + hex(r.locationID) + QStringLiteral("  (port, not the camera)"),
                       QStringLiteral("  vendor/product: 0x") + hex(r.vendorID) + QStringLiteral("/0x") + hex(r.productID)}
        .join(QLatin1Char('\n'));
}

// A blank line separates the cameras; an empty list gives an empty string.
QString CameraIdentityView::copyAllText(const QList<Found>& found)
{
    QStringList blocks;
    for (const Found& r : found) blocks << reportBlock(r);
    return blocks.join(QStringLiteral("\n\n"));
}

// Picks the camera that the panel button acts on: the first Canon, else the first of the list,
// else -1. With a non-Canon body followed by two Canons the result is 1; with two non-Canon bodies
// it is 0. Callers must test for -1 before indexing.
qsizetype CameraIdentityView::targetIndex(const QList<Found>& found)
{
    for (qsizetype i = 0; i < found.size(); ++i)
        if (found[i].isCanon) return i;
    return found.isEmpty() ? -1 : 0;
}

// The order here is the order on the card, and the last member of each row asks for the stronger
// text colour. The location and vendor rows are built from plain numbers, so they have text even
// when the number is 0.
QList<CameraIdentityView::ValueRow> CameraIdentityView::valueRows(const Found& r)
{
    return {{QStringLiteral("Body serial"), r.serial, true},
            {QStringLiteral("Serial (open session)"), r.serialAfterOpen, true},
            {QStringLiteral("Serial (PTP DeviceInfo)"), r.ptpSerial, true},
            {QStringLiteral("Model (PTP)"), r.ptpModel, false},
            {QStringLiteral("PTP capabilities"), r.ptpCapabilities, false},
            {QStringLiteral("Persistent ID"), r.persistentID, false},
            {QStringLiteral("USB location"), QStringLiteral("0x") + hex(r.locationID) + QStringLiteral("  (port, not the camera)"), false},
            {QStringLiteral("Vendor / Product"), QStringLiteral("0x") + hex(r.vendorID) + QStringLiteral(" / 0x") + hex(r.productID), false}};
}

// The note's opening words are the sole signal, compared with case. Rewording these notes where
// they are written would silently turn their orange back to the secondary colour.
bool CameraIdentityView::isWarningNote(const QString& note)
{
    return note.startsWith(QLatin1String("Refused")) || note.startsWith(QLatin1String("Open failed"));
}

// ---- the view ----------------------------------------------------------------------------------

CameraIdentityView::CameraIdentityView(CameraIdentityProbe* probe, QWidget* parent) : QWidget(parent), m_probe(probe)
{
    // The view takes ownership, so the probe is destroyed with it. A caller must not delete the
    // probe or hand the same one to a second view.
    m_probe->setParent(this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 16);
    root->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* title = textLabel(QStringLiteral("Cameras seen on USB"), scaled(font(), 1.1, true), palette().color(QPalette::WindowText), this);
    title->setWordWrap(false);
    header->addWidget(title);
    header->addStretch();
    m_count = textLabel(QStringLiteral("0"), font(), secondaryColor(this), this);
    m_count->setWordWrap(false);
    header->addWidget(m_count);
    m_copyAll = new QPushButton(KivoUIKit::SymbolIcons::icon(QStringLiteral("doc.on.doc")), QStringLiteral("Copy All"), this);
    m_copyAll->setFont(captionFont(this));
    connect(m_copyAll, &QPushButton::clicked, this, [this] { copyAll(); });
    header->addWidget(m_copyAll);
    root->addLayout(header);

    auto* panel = new QFrame(this);
    fillRounded(panel, QStringLiteral("identityProbePanel"), 6, 0.3);
    auto* panelRow = new QHBoxLayout(panel);
    panelRow->setContentsMargins(8, 8, 8, 8);
    panelRow->setSpacing(8);
    m_panelButton = new QPushButton(panel);
    // One button serves both steps. The connection state is asked at the click, not taken from the
    // button's text, and a click that releases the camera ends there: probing takes a second
    // click.
    connect(m_panelButton, &QPushButton::clicked, this, [this] {
        if (m_probe->isAppCameraConnected()) {
            m_probe->releaseAppCamera();
            return;
        }
        // The target is worked out again from the current list, since cameras may have come or
        // gone since the button was drawn.
        const qsizetype target = targetIndex(m_probe->found());
        if (target >= 0) m_probe->reReadSerial(m_probe->found()[target].id);
    });
    panelRow->addWidget(m_panelButton);
    m_panelCaption = textLabel(QString(), caption2Font(this), secondaryColor(this), panel);
    panelRow->addWidget(m_panelCaption, 1);
    m_panel = panel;
    root->addWidget(panel);

    // The empty state and the scroll area have the same stretch in the layout, and `rebuild` shows
    // exactly one of them.
    m_empty = new QWidget(this);
    auto* emptyBox = new QVBoxLayout(m_empty);
    emptyBox->addStretch();
    // Only a real camera icon: a generic fallback picture would say something else.
    const QIcon camera = QIcon::fromTheme(KivoUIKit::SymbolIcons::themeName(QStringLiteral("camera.aperture")));
    if (!camera.isNull()) {
        auto* icon = new QLabel(m_empty);
        icon->setPixmap(camera.pixmap(40, 40));
        icon->setAlignment(Qt::AlignCenter);
        emptyBox->addWidget(icon);
    }
    auto* emptyTitle = textLabel(QStringLiteral("No cameras found"), scaled(font(), 1.25, true), palette().color(QPalette::WindowText), m_empty);
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyBox->addWidget(emptyTitle);
    auto* emptyText = textLabel(QStringLiteral("Plug in a camera over USB and switch it on. The list updates as devices appear."),
                                font(), secondaryColor(this), m_empty);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyBox->addWidget(emptyText);
    emptyBox->addStretch();
    root->addWidget(m_empty, 1);

    m_scroll = new QScrollArea(this);
    // Lets the list follow the width of the viewport, which is what makes the long labels wrap
    // instead of running out of sight.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is always present keeps the viewport width the same when the list grows past the
    // window, so the text does not wrap anew.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    root->addWidget(m_scroll, 1);

    root->addWidget(textLabel(QStringLiteral("Listing never opens a camera session. Probing a serial opens a short "
                                             "session on that camera and closes it again."),
                              captionFont(this), secondaryColor(this), this));

    // Connect before the first `rebuild`: the button, caption and cards have no content until it
    // runs, and connecting alone does not trigger it.
    connect(m_probe, &CameraIdentityProbe::foundChanged, this, &CameraIdentityView::rebuild);
    connect(m_probe, &CameraIdentityProbe::appCameraChanged, this, &CameraIdentityView::rebuild);
    rebuild();
}

// Defined here because destroying `m_cards` needs the complete `Card`, which is known in this
// source file alone.
CameraIdentityView::~CameraIdentityView() = default;

// Also arrives when a minimised window is restored, so start and stop can run many times in the
// life of one view, each start listing the cameras from scratch.
void CameraIdentityView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_probe->start();
}

void CameraIdentityView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_probe->stop();
}

void CameraIdentityView::copyAll() const
{
    QGuiApplication::clipboard()->setText(copyAllText(m_probe->found()));
}

// Builds all cards anew for every change, so no card has to be updated in place. It must stay free
// of calls that make the probe signal a change, or it would re-enter itself.
void CameraIdentityView::rebuild()
{
    const QList<Found>& found = m_probe->found();
    const bool connected = m_probe->isAppCameraConnected();
    m_count->setText(QString::number(found.size()));
    m_copyAll->setEnabled(!found.isEmpty());

    m_panel->setVisible(!found.isEmpty());
    if (connected) {
        m_panelButton->setText(QStringLiteral("1 · Disconnect app camera"));
        m_panelButton->setDefault(false);
        m_panelCaption->setText(QStringLiteral("app is holding the camera — release it first"));
    } else {
        m_panelButton->setText(QStringLiteral("2 · Probe serial (opens a session)"));
        m_panelButton->setDefault(true);
        // The same choice as in the click handler, so the note shown belongs to the camera the
        // button would probe. The test for -1 comes first and guards the indexing.
        const qsizetype target = targetIndex(found);
        m_panelCaption->setText(target >= 0 && found[target].sessionNote
                                    ? *found[target].sessionNote
                                    : QStringLiteral("reads the USB serial number again with the device open"));
    }

    m_empty->setVisible(found.isEmpty());
    m_scroll->setVisible(!found.isEmpty());
    // Read before the list is replaced, because `setWidget` puts the scroll bar back to the top.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // One slot per record, in list order; `makeCard` fills the slot it is given. All pointers into
    // the old list are overwritten here, before `setWidget` deletes that list.
    m_cards.assign(std::size_t(found.size()), Card{});
    for (qsizetype i = 0; i < found.size(); ++i) column->addWidget(makeCard(found[i], connected, m_cards[std::size_t(i)]));
    // Takes up the spare height, so a few cards stay at the top instead of being stretched.
    column->addStretch();
    // The layout has to be in place before this call, or the list would not become visible. The
    // scroll area owns the list from here on.
    m_scroll->setWidget(list);
    // The value is clamped to the new range: an offset of 300 in a list that now scrolls to 120
    // lands on 120.
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

// The frame has no parent yet; the caller's layout adopts it. `r` refers into the probe's list and
// is used during this call alone.
QWidget* CameraIdentityView::makeCard(const Found& r, bool appConnected, Card& card)
{
    auto* frame = new QFrame;
    fillRounded(frame, QStringLiteral("identityCard"), 8, 0.4);
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(10, 10, 10, 10);
    box->setSpacing(6);

    auto* titleRow = new QHBoxLayout;
    auto* name = textLabel(r.name, scaled(font(), 1.0, true), palette().color(QPalette::WindowText), frame);
    name->setWordWrap(false);
    titleRow->addWidget(name);
    if (!r.isCanon) {
        auto* badge = textLabel(QStringLiteral("non-Canon"), caption2Font(this), palette().color(QPalette::WindowText), frame);
        badge->setWordWrap(false);
        badge->setStyleSheet(QStringLiteral("QLabel { background: rgba(128, 128, 128, 51); border-radius: 7px; padding: 1px 5px; }"));
        titleRow->addWidget(badge);
    }
    titleRow->addStretch();
    box->addLayout(titleRow);

    for (const ValueRow& row : valueRows(r)) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* label = textLabel(row.label, captionFont(this), secondaryColor(this), frame);
        // A fixed width keeps the values of all rows in one column; longer labels wrap within it.
        label->setFixedWidth(110);
        line->addWidget(label, 0, Qt::AlignTop);
        // An empty string counts as missing too, and the orange for a missing value takes
        // precedence over the row's emphasis.
        const bool missing = !row.value || row.value->isEmpty();
        const QColor color = missing ? orange : (row.emphasised ? palette().color(QPalette::WindowText) : secondaryColor(this));
        line->addWidget(textLabel(missing ? notReported : *row.value, monoCaptionFont(this), color, frame), 1, Qt::AlignTop);
        box->addLayout(line);
    }

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->setContentsMargins(0, 2, 0, 0);
    card.reRead = new QPushButton(QStringLiteral("Re-read serial with open session"), frame);
    card.reRead->setFont(captionFont(this));
    // Needs no later update: a change of the application's camera rebuilds the card with the new
    // state.
    card.reRead->setEnabled(!appConnected);
    // The id is copied for the handler, since the record may have moved or gone by the time of the
    // click.
    const QUuid id = r.id;
    connect(card.reRead, &QPushButton::clicked, this, [this, id] { m_probe->reReadSerial(id); });
    actions->addWidget(card.reRead);
    if (r.sessionNote) {
        card.note = textLabel(*r.sessionNote, caption2Font(this),
                              isWarningNote(*r.sessionNote) ? orange : secondaryColor(this), frame);
        actions->addWidget(card.note, 1);
    } else {
        // Fills the place of the note, so the button keeps its natural width at the left.
        actions->addStretch();
    }
    box->addLayout(actions);

    if (appConnected) {
        card.disconnectRow = true;
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(textLabel(QStringLiteral("Disabled while the app is connected to a camera — a second session on "
                                                "the same body would fight the first."),
                                 caption2Font(this), secondaryColor(this), frame),
                       1);
        auto* release = new QPushButton(QStringLiteral("Disconnect app camera"), frame);
        release->setFont(captionFont(this));
        connect(release, &QPushButton::clicked, this, [this] { m_probe->releaseAppCamera(); });
        row->addWidget(release);
        box->addLayout(row);
    }
    return frame;
}

QString CameraIdentityView::countText() const { return m_count->text(); }
// Asks for the flag that `rebuild` sets, not `isVisible`, which would be false as long as the
// window itself is not shown.
bool CameraIdentityView::probePanelShown() const { return !m_panel->isHidden(); }
QString CameraIdentityView::probePanelCaption() const { return m_panelCaption->text(); }
bool CameraIdentityView::emptyStateShown() const { return !m_empty->isHidden(); }
int CameraIdentityView::cardCount() const { return int(m_cards.size()); }
// `at` checks the range, and a negative card number turns into a huge index that fails the check.
QPushButton* CameraIdentityView::cardReReadButton(int card) const { return m_cards.at(std::size_t(card)).reRead; }
QLabel* CameraIdentityView::cardNoteLabel(int card) const { return m_cards.at(std::size_t(card)).note; }
bool CameraIdentityView::cardHasDisconnectRow(int card) const { return m_cards.at(std::size_t(card)).disconnectRow; }

// `makeProbe` runs inside the factory, once for each view built, and must return a new probe each
// time because the view takes ownership of it.
void openCameraIdentityPanel(std::function<CameraIdentityProbe*()> makeProbe)
{
    AuxiliaryPanel::open(QStringLiteral("cameraIdentity"), QStringLiteral("Camera Identity"), QSize(520, 420),
                         QSize(420, 300), true, [makeProbe] { return new CameraIdentityView(makeProbe()); });
}

// Uses the application session's own router, so the probe sees, and can release, the very engine
// that holds the camera.
void openCameraIdentityPanel()
{
    openCameraIdentityPanel([] {
        return new CameraIdentityProbe(Platform::ImageCaptureService::shared(), Platform::Clock::system(),
                                       CameraSession::shared().router());
    });
}

} // namespace KivoPtpCamera
