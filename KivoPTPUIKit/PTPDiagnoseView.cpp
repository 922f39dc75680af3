/*
 * Builds the diagnose bench and keeps it in step with the Canon engine. The constructor creates
 * the widgets once, colours them, connects the engine's signals and draws the first state; after
 * that, signals lead through scheduleRefresh to refresh, which reads the engine again and redraws
 * the whole bench. Taps go the other way: a button finds its operation in the presenter's tables
 * by position and starts it without waiting, and the result comes back through the signals. Work
 * that outlasts a tap runs in coroutines that hold guarded pointers, because the bench can be
 * closed while they wait. Opening or closing a group of controls and pressing the shutter change
 * view state and call refresh directly.
 */
#include "KivoPTPUIKit/PTPDiagnoseView.h"

#include "KivoCore/ImageHelpers.h"
#include "KivoPTPKit/Canon/Engine/CanonCamera.h"
#include "KivoPTPUIKit/BenchWidgets.h"
#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPUIKit/PTPDiagnosePresenter.h"
#include "KivoPTPUIKit/CapturedPhotosPagerSheet.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPTPUIKit/PulsingDot.h"
#include "KivoPTPUIKit/SavedPhotosListView.h"
#include "KivoUIKit/DisclosureTapTarget.h"
#include "KivoUIKit/SymbolIcons.h"
#include "KivoUIKit/PlainText.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace KivoPTPUIKit {

using Engine = KivoPTPKit::CanonCameraManager;
using P = PTPDiagnosePresenter;
using namespace BenchWidgets;

namespace {

// A wrapped label whose height is fixed: its height does not follow its width. A plain wrapped
// label asks for a height for its width, and then the bench's whole layout takes every part's
// wanted height as its least (the open groups' full list of buttons included): in a window of the
// usual size it is short of room, squeezes the photo box and the settings card, and each new
// answer or error moves the rows under the pointer.
class FixedHeightLabel : public QLabel {
public:
    using QLabel::QLabel;
    bool hasHeightForWidth() const override { return false; }
};

// The caller has to set the height. Both text labels made here get a fixed number of lines from
// their own font, and the full text goes into the tooltip.
QLabel* fixedHeightLabel(const QFont& font, QWidget* parent, bool secondary = false)
{
    auto* l = new FixedHeightLabel(parent);
    l->setTextFormat(Qt::PlainText);  // the camera's and the engine's words, never markup
    l->setFont(font);
    if (secondary) l->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return l;
}

// A card: the platform's base colour in a rounded frame.
QFrame* card(QWidget* parent, int radius)
{
    auto* f = new QFrame(parent);
    f->setObjectName(QStringLiteral("benchCard"));
    // The selector names the object so that the style stops at this frame. QLabel is a QFrame too,
    // so a bare QFrame rule would give the labels inside the card a background and rounded corners
    // of their own.
    f->setStyleSheet(QStringLiteral("QFrame#benchCard { background: palette(alternate-base); border-radius: %1px; }").arg(radius));
    return f;
}

QString sectionTitle(const QString& title) { return title.toUpper(); }

// Runs an engine operation started by a tap; the engine reports the outcome itself.
void start(QCoro::Task<> task) { Q_UNUSED(task); }

} // namespace

// Returns a reference to one function shared by all benches, so assigning to it replaces how the
// list of saved photos is opened. An empty function turns the opening off, which openSavedPhotos
// checks before calling.
std::function<QWidget*(QWidget*, const QList<QUrl>&)>& PTPDiagnoseView::savedPhotosOpener()
{
    static std::function<QWidget*(QWidget*, const QList<QUrl>&)> opener = [](QWidget* bench, const QList<QUrl>& photos) {
        auto* list = new SavedPhotosListView(photos);
        return static_cast<QWidget*>(presentPhotoSheet(bench, list, QSize(480, 400), QSize(720, 600)));
    };
    return opener;
}

void PTPDiagnoseView::openSavedPhotos()
{
    // A sheet that is still recorded blocks a second one, so repeated taps don't stack windows.
    if (!m_engine || m_savedPhotosSheet || !savedPhotosOpener()) return;
    m_savedPhotosSheet = savedPhotosOpener()(this, m_engine->savedPhotoURLs());
}

void PTPDiagnoseView::openPreviewZoom()
{
    if (!m_engine || m_previewSheet) return;
    const auto image = m_engine->lastCapturedImage();
    if (!image || image->isNull()) return;  // nothing to zoom into
    // The pager gets the list, the image and the image's URL as they are at this moment. The image
    // is passed along with the files, so there is something to show for the newest shot besides
    // its file.
    auto* pager = new CapturedPhotosPagerSheet(m_engine->savedPhotoURLs(), *image, m_engine->lastCapturedImageURL());
    m_previewSheet = presentPhotoSheet(this, pager, QSize(600, 500), QSize(900, 700));
}

// A null manager selects the shared engine. showsExpertCommands is fixed for the life of the
// bench: without it the expert widgets are not created, so code that touches them has to test for
// null.
PTPDiagnoseView::PTPDiagnoseView(Engine* manager, bool showsExpertCommands, QWidget* parent)
    : QWidget(parent), m_engine(manager ? manager : &Engine::shared()), m_showsExpertCommands(showsExpertCommands)
{
    // The order matters: build fills m_styledTexts, which is painted next, and refresh writes into
    // widgets that build created.
    build();
    paintStyledTexts(m_styledTexts, ptpViewStyle(this));
    // A style set after the bench was built: the texts coloured once, and the card rows the
    // bench keeps, take it; the rest follows on the redraw.
    observePtpViewStyle(this, [this] {
        paintStyledTexts(m_styledTexts, ptpViewStyle(this));
        // Forgetting the shown slots forces the card rows to be rebuilt. Otherwise refreshCardRows
        // would find the same slots, return early and leave the icons in the old colour.
        m_shownCardSlots.reset();
        refresh();
    });
    watchEngine();
    refresh();
}

// The camera only selects this constructor. The null manager leads to the shared engine, and the
// expert commands stay off.
PTPDiagnoseView::PTPDiagnoseView(KivoPTPKit::CanonCamera& camera, QWidget* parent)
    : PTPDiagnoseView(nullptr, false, parent)
{
    Q_UNUSED(camera); // every facade wraps the shared engine
}

PTPDiagnoseView::~PTPDiagnoseView() = default;

// Lays out the bench from top to bottom. Only the engine panel has a stretch factor, so it takes
// the spare height when the window grows.
void PTPDiagnoseView::build()
{
    setWindowTitle(QStringLiteral("Diagnose Camera"));
    setMinimumSize(480, 600);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->setContentsMargins(0, 12, 0, 0);
    column->addWidget(buildTopRow());
    m_error = fixedHeightLabel(captionFont(0.9), this);
    m_styledTexts.append({m_error, &PTPViewStyle::resolvedStatusError});
    m_error->setWordWrap(true);
    m_error->setContentsMargins(12, 0, 12, 0);
    // Two lines are kept for the error whether or not there is one: the engine panel below must
    // not move under the pointer when an error comes or goes (a longer one is whole in the tip).
    m_error->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // With a line spacing of 14 pixels this gives 14 × 2 + 2 = 30 pixels.
    m_error->setFixedHeight(QFontMetrics(m_error->font()).lineSpacing() * 2 + 2);
    column->addWidget(m_error);
    column->addWidget(buildEnginePanel(), 1);
    column->addWidget(buildShutter(), 0, Qt::AlignHCenter);
    column->addWidget(buildBottomRow());
}

// The photo with its counts stands on the left, the settings card on the right. Both are sized
// here once, so later data fills them without changing the height that the row asks for.
QWidget* PTPDiagnoseView::buildTopRow()
{
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 0, 12, 0);
    h->setSpacing(16);

    auto* photoColumn = new QVBoxLayout;
    photoColumn->setSpacing(6);
    // The label wraps because it also holds the placeholder sentence, and the fixed-height class
    // keeps that wrapping from affecting the layout.
    m_photo = new FixedHeightLabel(row);
    m_photo->setObjectName(QStringLiteral("benchPhoto"));
    m_photo->setFixedSize(240, 240);
    m_photo->setAlignment(Qt::AlignCenter);
    m_photo->setWordWrap(true);
    m_photo->setStyleSheet(QStringLiteral("background: rgba(0,0,0,20); border-radius: 12px; color: palette(mid);"));
    // The tap handler stays installed whatever the box shows. openPreviewZoom returns early when
    // there is no decoded image, so a tap on the placeholder or on a file tile has no effect.
    new KivoUIKit::TapToggle(m_photo, [this] { openPreviewZoom(); });
    photoColumn->addWidget(m_photo);
    m_counts = label({}, captionFont(0.8), row);
    m_counts->setObjectName(QStringLiteral("benchCounts"));
    m_counts->setTextFormat(Qt::RichText);   // the counts in bold; only numbers of ours go in
    m_counts->setTextFormat(Qt::RichText);  // only the bench's own counts, in bold
    m_counts->setAlignment(Qt::AlignCenter);
    photoColumn->addWidget(m_counts);
    h->addLayout(photoColumn);

    auto* settings = card(row, 12);
    auto* grid = new QVBoxLayout(settings);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(10);
    // The order of these names is the order of the values list in refresh, which are matched by
    // index alone. "Size" is index 5, and sizeRowText reads it by that number.
    for (const char* name : {"Av", "Tv", "ISO", "WB", "Qual", "Size"}) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* key = label(QString::fromLatin1(name), captionFont(0.9), settings, true);
        key->setFixedWidth(32);
        auto* value = label({}, captionFont(1.0, true), settings);
        line->addWidget(key);
        line->addWidget(value, 1);
        grid->addLayout(line);
        m_summaryValues.append(value);
    }
    auto* divider = new QFrame(settings);
    divider->setFrameShape(QFrame::HLine);
    grid->addWidget(divider);
    m_cardRows = new QVBoxLayout;
    m_cardRows->setSpacing(10);
    grid->addLayout(m_cardRows);
    grid->addStretch(1);
    // Room for the two slots of a Canon body from the start: slot rows that arrive with the
    // card information must not push the engine panel down under the pointer.
    const KivoPTPKit::CardSlot sample{1, true, 64'000'000'000ull, 32'000'000'000ull, QStringLiteral("EOS_DIGITAL")};
    // Draws two full sample rows just to measure them. They are made by the same function as the
    // real rows, so the measured height follows any change to the row layout.
    refreshCardRows({sample, KivoPTPKit::CardSlot{2, true, sample.capacityBytes, sample.freeBytes, sample.label}});
    // The minimum is taken while the samples are in place; measuring after they are gone would
    // reserve too little.
    settings->setMinimumHeight(settings->sizeHint().height());
    // Marks the rows as not yet shown, so the first refresh replaces the samples even when the
    // engine reports no slots at all.
    m_shownCardSlots.reset();
    h->addWidget(settings);
    h->addStretch(1);
    return row;
}

// Stacks the live row, the group headers, the scrolling groups and the answer line. The scroll
// area has the only stretch that takes effect here, so opening a group uses the panel's spare
// height and leaves the fixed parts alone.
QWidget* PTPDiagnoseView::buildEnginePanel()
{
    auto* outer = new QWidget(this);
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(12, 0, 12, 0);
    auto* panel = card(outer, 10);
    outerLayout->addWidget(panel);
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(12, 8, 12, 8);
    v->setSpacing(8);

    // Live status row.
    auto* live = card(panel, 8);
    auto* liveRow = new QHBoxLayout(live);
    liveRow->setContentsMargins(12, 6, 12, 6);
    liveRow->setSpacing(8);
    // The icon and the pulsing dot share one place in the row. refresh shows the dot in the live
    // state and the icon in the others.
    m_liveIcon = new QLabel(live);
    m_liveDot = new PulsingDot(palette().color(QPalette::Mid), live);
    liveRow->addWidget(m_liveDot);
    m_liveText = label({}, captionFont(0.9, true), live);
    m_liveQueue = label({}, captionFont(0.9), live, true);
    liveRow->addWidget(m_liveIcon);
    liveRow->addWidget(m_liveText);
    liveRow->addWidget(m_liveQueue);
    liveRow->addStretch(1);
    auto* startButton = new QPushButton(QStringLiteral("▶"), live);
    startButton->setMinimumSize(36, 28);
    // Only the button and a pointer to the style's colour getter are stored. The colour is looked
    // up when the list is painted, so a later style change reaches the button without more code
    // here.
    m_styledTexts.append({startButton, &PTPViewStyle::resolvedStatusSuccess});
    startButton->setAccessibleName(QStringLiteral("Start Session"));
    startButton->setToolTip(QStringLiteral("Start Session"));
    auto* stopButton = new QPushButton(QStringLiteral("■"), live);
    stopButton->setMinimumSize(36, 28);
    m_styledTexts.append({stopButton, &PTPViewStyle::resolvedStatusError});
    stopButton->setAccessibleName(QStringLiteral("Stop Session"));
    stopButton->setToolTip(QStringLiteral("Stop Session"));
    connect(startButton, &QPushButton::clicked, this, [this] {
        // The returned task is dropped at once. A QCoro coroutine keeps running after its task
        // object is gone, so the tap returns while the session start goes on.
        if (m_engine) start(m_engine->debugStartSession());
    });
    connect(stopButton, &QPushButton::clicked, this, [this] {
        if (m_engine) m_engine->debugStopSession();
    });
    liveRow->addWidget(startButton);
    liveRow->addWidget(stopButton);
    v->addWidget(live);

    // Adds the header to the panel as it creates it, so the order of calls is the order on screen.
    // It captures locals by reference and must not be kept beyond this function.
    auto header = [&](const QString& title, const QString& symbol) {
        auto* b = new QPushButton(panel);
        b->setText(title);
        b->setIcon(KivoUIKit::SymbolIcons::icon(symbol));
        b->setFlat(true);
        b->setFont(captionFont(0.9, true));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setStyleSheet(QStringLiteral("QPushButton { text-align: left; color: palette(mid); border: none; padding: 2px; }"));
        v->addWidget(b);
        return b;
    };
    m_advancedHeader = header(QStringLiteral("Advanced Debug Controls"), QStringLiteral("wrench.and.screwdriver"));
    connect(m_advancedHeader, &QPushButton::clicked, this, [this] { setShowAdvancedDebug(!m_showAdvancedDebug); });
    // Header and group are created under the same condition. Without expert commands neither is
    // made here, and refresh tests both pointers before using them.
    if (m_showsExpertCommands) {
        m_expertHeader = header(QStringLiteral("Expert — Raw Commands"), QStringLiteral("terminal"));
        connect(m_expertHeader, &QPushButton::clicked, this, [this] { setShowExpertCommands(!m_showExpertCommands); });
    }

    // Both groups live in one scroll area, one under the other, and can be open together. refresh
    // hides the whole area when both are closed.
    m_groups = steadyScrollArea(panel);
    m_groups->setWidgetResizable(true);
    m_groups->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(m_groups);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 8, 10, 12);
    contentLayout->setSpacing(20);
    m_advanced = buildAdvancedGroup();
    contentLayout->addWidget(m_advanced);
    if (m_showsExpertCommands) {
        m_expert = buildExpertGroup();
        contentLayout->addWidget(m_expert);
    }
    contentLayout->addStretch(1);
    m_groups->setWidget(content);
    // The open groups scroll in whatever height is left, down to one row of buttons: held to the
    // scroll bar's own minimum instead, they take the room of the photo box and the settings
    // card, and opening a group moves everything around it.
    QPushButton sample(m_groups);
    // A throwaway button with the font used for the debug buttons gives the height of one row. It
    // is a local object and removes itself from the scroll area when the function ends.
    sample.setFont(captionFont(0.9));
    // With the top margin of 8 and a button hint of 24 pixels, the minimum is 32 pixels.
    m_groups->setMinimumHeight(contentLayout->contentsMargins().top() + sample.sizeHint().height());
    v->addWidget(m_groups, 1);
    v->addStretch(0);

    m_debugLog = fixedHeightLabel(captionFont(0.85, false, true), panel, true);
    m_debugLog->setObjectName(QStringLiteral("benchAnswer"));
    m_debugLog->setWordWrap(true);
    // The bench's answer line keeps its three lines, empty or not: the rows above keep their
    // room whatever the answer's length (a longer answer is whole in the tip).
    m_debugLog->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // With a line spacing of 14 pixels this gives 14 × 3 + 4 = 46 pixels.
    m_debugLog->setFixedHeight(QFontMetrics(m_debugLog->font()).lineSpacing() * 3 + 4);
    v->addWidget(m_debugLog);
    return outer;
}

// Turns the presenter's nested table into one box for each section, with its rows of buttons and
// an optional note below. No engine state is read here.
QWidget* PTPDiagnoseView::buildAdvancedGroup()
{
    auto* group = new QWidget(this);
    auto* v = new QVBoxLayout(group);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(14);
    // The count only affects the Collect title, so 0 will do for building; refresh writes the real
    // number.
    const auto sections = P::debugSections(0);
    for (int s = 0; s < sections.size(); ++s) {
        const auto& section = sections[s];
        auto* box = new QVBoxLayout;
        box->setSpacing(6);
        box->addWidget(label(sectionTitle(section.title), captionFont(0.8, true), group, true));
        for (int r = 0; r < section.rows.size(); ++r) {
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            for (int i = 0; i < section.rows[r].size(); ++i) {
                auto* b = new QPushButton(section.rows[r][i].title, group);
                b->setFont(captionFont(0.9));
                b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
                // The name carries the same three indices as the click handler, so the Collect
                // button is "debug-4-0-0".
                b->setObjectName(QStringLiteral("debug-%1-%2-%3").arg(s).arg(r).arg(i));
                // Tables are rebuilt per tap: the button's position names its operation.
                connect(b, &QPushButton::clicked, this, [this, s, r, i] {
                    if (!m_engine) return;
                    // The button is copied out of the temporary table, which is gone at the end of
                    // this statement. The copy keeps the stored function alive for the call below.
                    const auto button = P::debugSections(int(m_engine->collectedHandles().size()))[s].rows[r][i];
                    // One of the two functions is empty, so this test chooses which may be called.
                    // Immediate operations are finished when the handler returns; asynchronous
                    // ones go on after it.
                    if (button.immediate) button.immediate(*m_engine);
                    else start(button.async(*m_engine));
                });
                // The only debug button whose title changes later, so the only one that is
                // remembered.
                if (s == 4 && r == 0 && i == 0) m_collectButton = b;
                row->addWidget(b);
            }
            box->addLayout(row);
        }
        if (!section.note.isEmpty()) {
            auto* note = label(section.note, captionFont(0.8), group, true);
            note->setWordWrap(true);
            box->addWidget(note);
        }
        v->addLayout(box);
    }
    return group;
}

// Builds the warning, the verbose switch, the command sections and the transcript. Click handlers
// store only the section and element index, as in the debug group, so the element loop must keep
// counting notes and the handle field.
QWidget* PTPDiagnoseView::buildExpertGroup()
{
    auto* group = new QWidget(this);
    auto* v = new QVBoxLayout(group);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(14);
    auto* warning = new QHBoxLayout;
    warning->setSpacing(6);
    auto* mark = label(QStringLiteral("⚠"), captionFont(0.85), group);
    m_styledTexts.append({mark, &PTPViewStyle::resolvedStatusWarning});
    warning->addWidget(mark, 0, Qt::AlignTop);
    auto* warningText = label(P::warningText(), captionFont(0.8), group, true);
    warningText->setWordWrap(true);
    warning->addWidget(warningText, 1);
    v->addLayout(warning);

    m_verbose = new QCheckBox(QStringLiteral("Verbose logging (until relaunch)"), group);
    m_verbose->setFont(captionFont(0.9));
    m_verbose->setToolTip(QStringLiteral("Writes every PTP send/response and poll to the log file. Turn on before reproducing."));
    // The handler also runs when code changes the box, since toggled is emitted on any change of
    // state. Setting the box to the state it already has emits nothing.
    connect(m_verbose, &QCheckBox::toggled, this, [](bool on) { P::setVerboseLogging(on); });
    auto* verboseBox = new QVBoxLayout;
    verboseBox->setSpacing(2);
    verboseBox->addWidget(m_verbose);
    verboseBox->addWidget(label(QStringLiteral("Writes every PTP send/response and poll to the log file. Turn on before reproducing."),
                                captionFont(0.8), group, true));
    v->addLayout(verboseBox);

    const auto sections = P::expertSections();
    for (int s = 0; s < sections.size(); ++s) {
        auto* box = new QVBoxLayout;
        box->setSpacing(6);
        box->addWidget(label(sectionTitle(sections[s].title), captionFont(0.8, true), group, true));
        for (int e = 0; e < sections[s].elements.size(); ++e) {
            const auto& element = sections[s].elements[e];
            if (element.kind == P::ExpertElement::Kind::note) {
                box->addWidget(label(element.caption, captionFont(0.8), group, true));
                // Skips the button code but not the index, which stays equal to the position in
                // the presenter's table.
                continue;
            }
            if (element.kind == P::ExpertElement::Kind::handleField) {
                auto* row = new QHBoxLayout;
                row->setSpacing(8);
                row->addWidget(label(QStringLiteral("Handle"), captionFont(0.8), group, true));
                m_handleField = new QLineEdit(group);
                m_handleField->setPlaceholderText(QStringLiteral("0x00000001"));
                m_handleField->setFont(captionFont(0.9, false, true));
                m_handleField->setMaximumWidth(140);
                // Each edit checks the text again, so the handle commands and the word
                // "unparseable" follow the typing without a full refresh.
                connect(m_handleField, &QLineEdit::textChanged, this, &PTPDiagnoseView::refreshHandleRow);
                row->addWidget(m_handleField);
                m_handleMenu = new QToolButton(group);
                m_handleMenu->setIcon(KivoUIKit::SymbolIcons::icon(QStringLiteral("list.bullet")));
                m_handleMenu->setText(QStringLiteral("≡"));
                m_handleMenu->setPopupMode(QToolButton::InstantPopup);
                m_handleMenu->setFixedWidth(28);
                m_handleMenu->setMenu(new QMenu(m_handleMenu));
                // The menu is filled just before it opens, so it lists the handles known at that
                // moment and needs no update while closed.
                connect(m_handleMenu->menu(), &QMenu::aboutToShow, this, [this] {
                    QMenu* menu = m_handleMenu->menu();
                    // Removes the entries of the last opening; without this the handles would pile
                    // up.
                    menu->clear();
                    if (!m_engine) return;
                    for (quint32 h : m_engine->rawKnownHandles()) {
                        const QString title = P::handleMenuTitle(h);
                        // The title is captured by value because the loop variable is gone when an
                        // entry is chosen. Setting the text emits textChanged, which enables the
                        // handle commands through refreshHandleRow.
                        menu->addAction(title, this, [this, title] { m_handleField->setText(title); });
                    }
                });
                row->addWidget(m_handleMenu);
                m_unparseable = label(QStringLiteral("unparseable"), captionFont(0.8), group);
                m_styledTexts.append({m_unparseable, &PTPViewStyle::resolvedStatusError});
                row->addWidget(m_unparseable);
                row->addStretch(1);
                box->addLayout(row);
                continue;
            }
            auto* b = commandButton(element.opcodeText, element.caption, group);
            b->setObjectName(QStringLiteral("expert-%1-%2").arg(s).arg(e));
            const bool takesHandle = element.takesHandle;
            connect(b, &QPushButton::clicked, this, [this, s, e, takesHandle] {
                if (!m_engine) return;
                // Commands that take no handle still receive this 0 and ignore it.
                quint32 handle = 0;
                if (takesHandle) {
                    // The field is parsed again at the tap, so the command gets the number in the
                    // field now and not one remembered from an earlier check.
                    const auto parsed = P::expertHandle(expertHandleText());
                    if (!parsed) return; // the text no longer names a handle
                    handle = *parsed;
                }
                // The temporary table is destroyed at the end of this statement while the command
                // may still be running. That works because the stored lambdas capture nothing and
                // only return the engine's task; a lambda that is itself a coroutine with captures
                // would lose them here.
                start(P::expertSections()[s].elements[e].run(*m_engine, handle));
            });
            // Collected so that refreshHandleRow can enable or disable the handle commands
            // together.
            if (takesHandle) m_handleCommands.append(b);
            box->addWidget(b);
        }
        v->addLayout(box);
    }
    v->addWidget(buildTranscript());
    return group;
}

// Creates the frame of the transcript: the count, an empty layout for the rows and the buttons.
// The rows themselves are filled in by refreshTranscript.
QWidget* PTPDiagnoseView::buildTranscript()
{
    auto* section = new QWidget(this);
    auto* v = new QVBoxLayout(section);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->addWidget(label(QStringLiteral("TRANSCRIPT"), captionFont(0.8, true), section, true));
    header->addStretch(1);
    m_transcriptCount = label({}, captionFont(0.8, false, true), section, true);
    header->addWidget(m_transcriptCount);
    v->addLayout(header);
    m_transcriptRows = new QVBoxLayout;
    m_transcriptRows->setSpacing(3);
    v->addLayout(m_transcriptRows);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->setContentsMargins(0, 2, 0, 0);
    auto* restore = new QPushButton(QStringLiteral("Restore safe state"), section);
    m_styledTexts.append({restore, &PTPViewStyle::resolvedStatusSuccess});
    m_copy = new QPushButton(QStringLiteral("Copy"), section);
    m_clear = new QPushButton(QStringLiteral("Clear"), section);
    connect(restore, &QPushButton::clicked, this, [this] {
        // This button stays enabled with an empty transcript, unlike Copy and Clear, because it
        // acts on the camera and not on the list.
        if (m_engine) start(m_engine->rawRestoreSafeState());
    });
    connect(m_copy, &QPushButton::clicked, this, [this] {
        if (m_engine) copyPlainText(m_engine->rawTranscriptText());
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        if (m_engine) m_engine->clearRawTranscript();
    });
    buttons->addWidget(restore);
    buttons->addWidget(m_copy);
    buttons->addWidget(m_clear);
    buttons->addStretch(1);
    v->addLayout(buttons);
    return section;
}

QWidget* PTPDiagnoseView::buildShutter()
{
    m_shutter = new QPushButton(this);
    // The style sheet in refresh selects the button by this name, so the two have to change
    // together.
    m_shutter->setObjectName(QStringLiteral("shutter"));
    m_shutter->setFixedSize(90, 90);
    m_shutter->setAccessibleName(QStringLiteral("Shutter"));
    connect(m_shutter, &QPushButton::clicked, this, &PTPDiagnoseView::pressShutter);
    return m_shutter;
}

QWidget* PTPDiagnoseView::buildBottomRow()
{
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 8);
    h->setSpacing(16);
    h->addStretch(1);
    m_photosButton = new QPushButton(KivoUIKit::SymbolIcons::icon(QStringLiteral("square.grid.2x2")), {}, row);
    connect(m_photosButton, &QPushButton::clicked, this, &PTPDiagnoseView::openSavedPhotos);
    auto* reveal = new QPushButton(KivoUIKit::SymbolIcons::icon(QStringLiteral("folder")), QStringLiteral("Reveal"), row);
    // The handler uses only a static engine function, so it needs no check for an engine that is
    // gone.
    connect(reveal, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl::fromLocalFile(Engine::saveDirectory())); });
    h->addWidget(m_photosButton);
    h->addWidget(reveal);
    h->addStretch(1);
    return row;
}

QString PTPDiagnoseView::sizeRowText() const
{
    // QList::value gives a null pointer when the index is out of range, so the result is an empty
    // string if the rows have not been built.
    return m_summaryValues.value(5) ? m_summaryValues.value(5)->text() : QString();
}

// Reads the size of one photo without blocking the window. Both arguments are taken by value, so
// they live in the coroutine while it waits. If photo B arrives while A is still being read,
// m_sizedPhoto is already B when A finishes, and A's size is thrown away.
QCoro::Task<> PTPDiagnoseView::readPhotoSizeTask(QPointer<PTPDiagnoseView> view, QUrl photo)
{
    // The header only, but on a disk that may be slow or asleep: read beside the GUI thread.
    QFuture<std::optional<QSize>> reading = QtConcurrent::run(&KivoCore::ImageHelpers::imagePixelSize, photo.toLocalFile());
    const std::optional<QSize> size = co_await reading;
    if (!view || view->m_sizedPhoto != photo) co_return;   // closed, or a newer photo came meanwhile
    // A failed read stores an empty size, so the Size row keeps its dash and the photo is not read
    // again on later refreshes.
    view->m_photoPixelSize = size;
    view->scheduleRefresh();
}

// Connects the change signals to the same slot; none of them carries its value to the view,
// because refresh reads the engine again.
void PTPDiagnoseView::watchEngine()
{
    if (!m_engine) return;
    Engine* e = m_engine;
    // The loop variable has one type for the whole list, so the listed signals must agree in
    // signature and in the class that declares them. A signal of another type needs a list of its
    // own.
    for (auto signal : {&Engine::lastErrorMessageChanged, &Engine::lastCapturedImageChanged, &Engine::savedPhotoCountChanged,
                        &Engine::savedPhotoURLsChanged, &Engine::isDownloadingChanged, &Engine::apertureChanged,
                        &Engine::shutterSpeedChanged, &Engine::isoChanged, &Engine::whiteBalanceChanged,
                        &Engine::imageQualityChanged})
        connect(e, signal, this, &PTPDiagnoseView::scheduleRefresh);
    for (auto signal : {&Engine::savedRawURLsChanged, &Engine::lastPollHandlesChanged, &Engine::collectedHandlesChanged,
                        &Engine::debugLogChanged, &Engine::isPollerRunningChanged, &Engine::isDownloaderRunningChanged,
                        &Engine::cardSlotsChanged, &Engine::rawTranscriptChanged})
        connect(e, signal, this, &PTPDiagnoseView::scheduleRefresh);
}

void PTPDiagnoseView::scheduleRefresh()
{
    // Merges a burst of changes into one redraw: ten signals before the next turn of the event
    // loop set one timer, and the other nine return here.
    if (m_refreshQueued) return;
    m_refreshQueued = true;
    // Passing this as the context cancels the call if the bench is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // The flag is cleared before the redraw, so a change signalled during refresh queues
        // another pass and is not lost.
        m_refreshQueued = false;
        refresh();
    });
}

// Redraws from the engine's current state and may be called at any time on the GUI thread after
// build. It doesn't need to know what changed; parts that are costly or would flicker, such as the
// card rows and the photo size, do their own check.
void PTPDiagnoseView::refresh()
{
    if (!m_engine) return;
    Engine& e = *m_engine;
    const PTPViewStyle style = ptpViewStyle(this);

    const auto image = e.lastCapturedImage();
    // The list is passed on at each refresh, even when a decoded preview will be drawn and the
    // result is not used.
    const QUrl newestFile = m_newestPhoto.update(e.savedPhotoURLs());
    // Cleared first because only the file tile sets a tooltip; a later preview would otherwise
    // keep the old file name.
    m_photo->setToolTip({});
    if (image && !image->isNull()) {
        // The picture is fitted into 228 of the box's 240 pixels, which leaves at least 6 on each
        // side. A 1500×1000 preview becomes 228×152.
        m_photo->setPixmap(QPixmap::fromImage(image->scaled(228, 228, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        m_photo->setCursor(Qt::PointingHandCursor);
    } else if (const QUrl& file = newestFile; !file.isEmpty()) {
        // A saved photo whose preview could not be decoded is still a shot: show its file.
        QPixmap tile(m_photo->size() * m_photo->devicePixelRatioF());
        // The pixmap is created in device pixels but painted in the label's units. At a ratio of 2
        // it has 480×480 pixels, and the painter still works in a 240×240 area.
        tile.setDevicePixelRatio(m_photo->devicePixelRatioF());
        tile.fill(Qt::transparent);
        QPainter painter(&tile);
        paintSavedFile(painter, QRectF(QPointF(0, 0), QSizeF(m_photo->size())), file.fileName(), font(), palette());
        // Painting has to end before the label takes its copy, since a pixmap should not be copied
        // while a painter is active on it.
        painter.end();
        m_photo->setPixmap(tile);
        m_photo->setToolTip(KivoUIKit::plainToolTip(file.fileName()));
        m_photo->unsetCursor();
    } else {
        m_photo->setPixmap({});
        m_photo->setText(QStringLiteral("Captured images appear here"));
        m_photo->unsetCursor();
    }
    m_counts->setText(QStringLiteral("<b>%1</b> JPEG &nbsp; <b>%2</b> RAW").arg(e.savedJPEGCount()).arg(e.savedRAWCount()));

    const auto error = e.lastErrorMessage();
    m_error->setText(error.value_or(QString()));
    m_error->setToolTip(KivoUIKit::plainToolTip(error.value_or(QString())));

    if (const QUrl photo = e.lastCapturedImageURL(); photo != m_sizedPhoto) {
        // Set before the read starts, because the coroutine compares it with its own photo when
        // the size arrives.
        m_sizedPhoto = photo;
        // Drops the size of the previous photo, so it is not shown beside the new one while the
        // read is running. A URL that is not a local file starts no read and leaves the dash.
        m_photoPixelSize.reset();
        if (photo.isLocalFile()) readPhotoSizeTask(this, photo);
    }
    // The order must match the names in buildTopRow: the fifth entry is the quality and the sixth
    // the size.
    const QStringList values{e.aperture(), e.shutterSpeed(), e.iso(), e.whiteBalance(), e.imageQuality(),
                             P::sizeText(image, m_photoPixelSize)};
    for (int i = 0; i < m_summaryValues.size(); ++i) m_summaryValues[i]->setText(values.value(i));

    refreshCardRows(e.cardSlots());

    // The facts are filled in by position, and four of them are bools, so swapping two would
    // compile and show the wrong state. The order is session, downloading, poller, downloader,
    // then the number of handles from the last poll.
    const auto status = P::liveStatus({e.isSessionRunning(), e.isDownloading(), e.isPollerRunning(), e.isDownloaderRunning(),
                                       int(e.lastPollHandles().size())});
    // These two defaults are the idle look; the switch below changes only what differs from it.
    QColor color = palette().color(QPalette::Mid);
    QString icon = QStringLiteral("‖");
    switch (status.state) {
    case P::LiveState::downloading: color = style.resolvedStatusActive(); icon = QStringLiteral("⟳"); break;
    case P::LiveState::live: color = style.resolvedStatusSuccess(); break;
    case P::LiveState::partial: color = style.resolvedStatusWarning(); icon = QStringLiteral("⟳"); break;
    case P::LiveState::idle: break;
    }
    const bool live = status.state == P::LiveState::live;
    m_liveIcon->setText(icon);
    m_liveIcon->setStyleSheet(colorCss(color));
    m_liveIcon->setVisible(!live);
    m_liveDot->setColor(color);
    m_liveDot->setVisible(live);
    m_liveText->setText(status.text);
    m_liveText->setStyleSheet(colorCss(color));
    m_liveQueue->setText(status.queueText);
    m_liveQueue->setVisible(!status.queueText.isEmpty());

    m_advancedHeader->setText(QStringLiteral("Advanced Debug Controls   %1").arg(m_showAdvancedDebug ? QStringLiteral("▾") : QStringLiteral("▸")));
    if (m_expertHeader)
        m_expertHeader->setText(QStringLiteral("Expert — Raw Commands   %1").arg(m_showExpertCommands ? QStringLiteral("▾") : QStringLiteral("▸")));
    const bool expertOpen = m_showsExpertCommands && m_showExpertCommands;
    m_advanced->setVisible(m_showAdvancedDebug);
    if (m_expert) m_expert->setVisible(expertOpen);
    // Hides the scroll area itself when nothing in it is open, so no empty area with a minimum
    // height is left in the panel.
    m_groups->setVisible(m_showAdvancedDebug || expertOpen);
    // The same title is made in debugSections, so a change of wording has to be made in both
    // places.
    if (m_collectButton) m_collectButton->setText(QStringLiteral("Collect (%1)").arg(e.collectedHandles().size()));

    m_debugLog->setText(e.debugLog());
    m_debugLog->setToolTip(KivoUIKit::plainToolTip(e.debugLog()));

    m_shutter->setEnabled(!m_isCapturing);
    // The inset becomes a margin after 9 is taken off: 0 at rest and 3 pixels during a capture,
    // which makes the button look pressed while its outer size stays at 90.
    const int inset = m_isCapturing ? 12 : 9;
    // At rest the corner radius of 45 is half the button's 90 pixels, which makes it round. The
    // gradient stops at 0.78 and 0.79 are so close that the filled disc has a sharp edge, with a
    // clear ring between it and the border.
    m_shutter->setStyleSheet(QStringLiteral("QPushButton#shutter { border: 4px solid palette(text); border-radius: 45px;"
                                            " background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5,"
                                            " stop:0 %1, stop:0.78 %1, stop:0.79 transparent); margin: %2px; }")
                                 .arg(m_isCapturing ? QStringLiteral("red") : palette().color(QPalette::Text).name())
                                 .arg(inset - 9));
    m_photosButton->setText(QStringLiteral("Photos: %1").arg(e.savedPhotoCount()));

    refreshHandleRow();
    refreshTranscript();
}

// Replaces the slot rows of the settings card. It also draws the measuring samples during build,
// so it depends only on m_cardRows and the style, not on the engine.
void PTPDiagnoseView::refreshCardRows(const QList<KivoPTPKit::CardSlot>& cardSlots)
{
    // Rebuilt only when the slots change: the engine reports on every poll.
    if (m_shownCardSlots == cardSlots) return;
    // Recorded before the rows are built, and compared as a whole list: a change in one slot's
    // free space rebuilds all the rows.
    m_shownCardSlots = cardSlots;
    clearLayout(m_cardRows);
    // A layout is not a widget, so the new labels take the settings card that holds the layout as
    // their parent.
    auto* owner = m_cardRows->parentWidget();
    const PTPViewStyle style = ptpViewStyle(this);
    if (cardSlots.isEmpty()) {
        auto* row = new QHBoxLayout;
        auto* key = label(QStringLiteral("SD"), captionFont(0.9), owner, true);
        key->setFixedWidth(32);
        row->addWidget(key);
        row->addWidget(label(QStringLiteral("no slot info"), captionFont(1.0, true), owner), 1);
        m_cardRows->addLayout(row);
    }
    for (const auto& slot : cardSlots) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* icon = label(slot.hasMedia ? QStringLiteral("▣") : QStringLiteral("▢"), captionFont(0.9), owner);
        // The same width as the setting names above, so the card texts line up with the values.
        icon->setFixedWidth(32);
        icon->setStyleSheet(slot.hasMedia ? colorCss(style.resolvedStatusSuccess()) : QStringLiteral("color: palette(mid);"));
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(label(P::cardTitle(slot), captionFont(0.9), owner, true));
        texts->addWidget(label(P::cardStatusText(slot), captionFont(1.0, true), owner));
        row->addLayout(texts, 1);
        m_cardRows->addLayout(row);
    }
}

// Runs from typing as well as from refresh, and returns at once when the bench has no expert
// group.
void PTPDiagnoseView::refreshHandleRow()
{
    if (!m_handleField || !m_engine) return;
    const bool parsed = P::expertHandle(m_handleField->text()).has_value();
    for (auto* b : m_handleCommands) b->setEnabled(parsed);
    // An empty field disables the commands but shows no complaint; only text that can't be read,
    // such as "xyz", brings up the word.
    m_unparseable->setVisible(!parsed && !m_handleField->text().isEmpty());
    m_handleMenu->setVisible(!m_engine->rawKnownHandles().isEmpty());
}

// Rebuilds the visible rows on each refresh without comparing them first. The number of rows is
// capped by the presenter, which bounds the work.
void PTPDiagnoseView::refreshTranscript()
{
    if (!m_transcriptRows || !m_engine) return;
    const auto transcript = m_engine->rawTranscript();
    // Counts the whole transcript, not the visible part: after 20 commands it says 20 above at
    // most 8 rows.
    m_transcriptCount->setText(QString::number(transcript.size()));
    m_copy->setEnabled(!transcript.isEmpty());
    m_clear->setEnabled(!transcript.isEmpty());
    // The old rows go before the empty check, so clearing the transcript also removes them from
    // the screen.
    clearLayout(m_transcriptRows);
    auto* owner = m_transcriptRows->parentWidget();
    if (transcript.isEmpty()) {
        m_transcriptRows->addWidget(label(QStringLiteral("No commands sent yet."), captionFont(0.8), owner, true));
        return;
    }
    const PTPViewStyle style = ptpViewStyle(this);
    for (const auto& row : P::transcriptRows(transcript)) m_transcriptRows->addWidget(transcriptRow(row, style, owner, false));
}

// Redraws at once and not through the queue, so the group is open or closed when this returns.
void PTPDiagnoseView::setShowAdvancedDebug(bool open)
{
    m_showAdvancedDebug = open;
    refresh();
}

void PTPDiagnoseView::setShowExpertCommands(bool open)
{
    m_showExpertCommands = open;
    // Each time the switch is shown it follows the logger's current level.
    if (open && m_showsExpertCommands && m_verbose) m_verbose->setChecked(P::verboseLoggingIsOn());
    refresh();
}

QString PTPDiagnoseView::expertHandleText() const { return m_handleField ? m_handleField->text() : QString(); }

void PTPDiagnoseView::setExpertHandleText(const QString& text)
{
    // Setting the text runs the same check as typing. Without an expert group there is no field,
    // and the call does nothing.
    if (m_handleField) m_handleField->setText(text);
}

void PTPDiagnoseView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The level is shared and can change while the bench is hidden, so the box is read again when
    // the bench appears with the group open.
    if (m_verbose && m_showExpertCommands) m_verbose->setChecked(P::verboseLoggingIsOn());
    // Each showing asks for the card slots anew; the answer reaches the rows through
    // cardSlotsChanged.
    start(refreshCardSlotsTask(m_engine));
}

void PTPDiagnoseView::pressShutter()
{
    // A press during a capture is dropped, even if it comes from code and not from the disabled
    // button.
    if (!m_engine || m_isCapturing) return;
    m_engine->clearLastErrorMessage();
    // Set and drawn before the task starts, because a QCoro coroutine runs at once up to its first
    // wait. The old error is cleared first, so an error seen afterwards belongs to this shot.
    m_isCapturing = true;
    refresh();
    start(shutterTask(this, m_engine));
}

// Static, with guarded pointers taken by value: closing the bench during an exposure leaves the
// capture running, and the code after the waits can tell that the view is gone.
QCoro::Task<> PTPDiagnoseView::shutterTask(QPointer<PTPDiagnoseView> view, QPointer<Engine> engine)
{
    if (engine) co_await engine->takePicture();
    QTimer timer;
    timer.setSingleShot(true);
    // The wait starts after takePicture has ended, so a capture of 1.4 seconds keeps the button
    // disabled for about 2.0 seconds. Even a shot that fails at once shows the pressed state for
    // 600 milliseconds.
    timer.start(600);
    co_await timer;
    // The bench may have been closed during either wait, so this check has to stand directly
    // before the first use of the view.
    if (!view) co_return;
    view->m_isCapturing = false;
    view->refresh();
}

// Needs only the engine and touches no widget, so it can finish after the bench has been closed.
QCoro::Task<> PTPDiagnoseView::refreshCardSlotsTask(QPointer<Engine> engine)
{
    if (engine) co_await engine->refreshCardSlots();
}

} // namespace KivoPTPUIKit
