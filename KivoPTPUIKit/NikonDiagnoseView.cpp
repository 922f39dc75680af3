/*
 * Builds the bench's widgets once, then redraws texts, colours and enabled states from the engine
 * in a single refresh pass. A click on a command goes through runOnEngine to runCommand, which
 * sets m_busy, refreshes and starts the engine's task; awaitCommand clears the flag and refreshes
 * again once the task ends. Engine signals and edits in the text fields only queue a refresh, so a
 * burst of them costs one redraw. The widgets must exist before the first refresh, which uses them
 * unchecked. Choice buttons and transcript rows are rebuilt only when a text key of their content
 * changes.
 */
#include "KivoPTPUIKit/NikonDiagnoseView.h"

#include "KivoPTPKit/Nikon/Engine/NikonCameraManager.h"
#include "KivoPTPKit/Nikon/Protocol/NikonPropDesc.h"
#include "KivoPTPUIKit/BenchWidgets.h"
#include "KivoPTPUIKit/NikonDiagnosePresenter.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoUIKit/PlainText.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace KivoPTPUIKit {

using Engine = KivoPTPKit::NikonCameraManager;
using P = NikonDiagnosePresenter;
using namespace BenchWidgets;

namespace {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Tint::none falls out of the switch and gives a default-constructed, invalid QColor, which
// refresh hands to colorCss like the others.
QColor tintColor(P::Tint tint, const PTPViewStyle& style)
{
    switch (tint) {
    case P::Tint::success: return style.resolvedStatusSuccess();
    case P::Tint::warning: return style.resolvedStatusWarning();
    case P::Tint::active: return style.resolvedStatusActive();
    case P::Tint::none: break;
    }
    return {};
}

// The latest photo, fitted into 96 × 72 with rounded corners.
QPixmap roundedThumbnail(const QImage& image)
{
    // The result has the size of the fitted image, not of the box: 6000 × 4000 scales by 96/6000
    // to 96 × 64, and m_photo centres it in its 96 × 72. An image smaller than the box is enlarged
    // to fit.
    const QSize box(96, 72);
    const QImage fitted = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap out(fitted.size());
    // A new QPixmap starts with undefined pixels. The clip below keeps the image out of the four
    // corners, so this fill is what shows there.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(fitted.size())), 6, 6);
    painter.setClipPath(path);
    painter.drawImage(0, 0, fitted);
    return out;
}

// The value buttons of the property section: adaptive columns at least 72 points wide, 6 points
// apart both ways; the grid grows downwards with its buttons.
class ChoiceGrid : public QWidget {
public:
    explicit ChoiceGrid(QWidget* parent) : QWidget(parent), m_grid(new QGridLayout(this))
    {
        m_grid->setContentsMargins(0, 0, 0, 0);
        m_grid->setSpacing(6);
        m_grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    // Takes the new list without owning it: the buttons are children of this widget, and
    // refreshChoices deletes the old ones just before calling here. That call must follow in the
    // same pass, since a resize in between would arrange deleted buttons. An empty list leaves an
    // empty grid.
    void setButtons(const QList<QPushButton*>& buttons)
    {
        m_buttons = buttons;
        // Zero never equals a real column count, which is at least 1, so arrange cannot return
        // early and the new buttons are laid out even at an unchanged width.
        m_columns = 0;
        arrange(width());
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        arrange(width());
    }

private:
    void arrange(int width)
    {
        // n columns need 72n + 6(n - 1) = 78n - 6 points, hence n = (width + 6) / 78 rounded down.
        // At width 240 that is 246 / 78 = 3: three take 228, four would need 306. Below 72 the
        // division gives 0, and max keeps one column, which also protects the division by columns
        // further down.
        const int columns = std::max(1, (width + 6) / (72 + 6));
        // While the count stays the same, the column stretches alone spread the new width; nothing
        // has to be placed again.
        if (columns == m_columns) return;
        m_columns = columns;
        while (m_grid->count() > 0) delete m_grid->takeAt(0);
        // The items taken out above are only the layout's wrappers; the buttons live on.
        // QGridLayout keeps its old column count when emptied, so after going from four columns to
        // three the fourth would still claim its stretch and leave a gap.
        for (int c = 0; c < m_grid->columnCount(); ++c) m_grid->setColumnStretch(c, 0);
        // Fills row by row: with three columns, button 4 lands in row 1, column 1.
        for (int i = 0; i < m_buttons.size(); ++i) m_grid->addWidget(m_buttons[i], i / columns, i % columns);
        for (int c = 0; c < columns; ++c) m_grid->setColumnStretch(c, 1);
    }
    QGridLayout* m_grid;
    QList<QPushButton*> m_buttons;
    // The count last laid out; 0 means the present buttons have not been placed yet.
    int m_columns = 0;
};

} // namespace

// A null manager selects the shared engine. The engine is not taken as a child of the view, and
// the methods that use it on a click test m_engine first.
NikonDiagnoseView::NikonDiagnoseView(Engine* manager, QWidget* parent)
    : QWidget(parent), m_engine(manager ? manager : &Engine::shared()), m_propCode(P::initialPropCode)
{
    build();
    // Has to follow build, because buildHeader and buildTranscript fill m_styledTexts.
    paintStyledTexts(m_styledTexts, ptpViewStyle(this));
    // A style set after the bench was built: the texts coloured once, and the choice buttons and
    // transcript rows the bench keeps, take it; the rest follows on the redraw.
    observePtpViewStyle(this, [this] {
        paintStyledTexts(m_styledTexts, ptpViewStyle(this));
        m_choicesKey = QStringLiteral("\n"); // no description gives this key: rebuilt
        // An empty key differs from that of a transcript with rows, so the refresh below draws
        // them again in the new colours; without rows there is nothing to recolour.
        m_transcriptKey.clear();
        refresh();
    });
    watchEngine();
    refresh();
}

NikonDiagnoseView::~NikonDiagnoseView() = default;

void NikonDiagnoseView::build()
{
    setWindowTitle(QStringLiteral("Nikon Bench — one command per button"));
    setMinimumSize(520, 640);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(buildHeader());
    column->addWidget(divider(this));
    // The stretch of 1 gives the spare height to the sections, while the header and the transcript
    // stay at their own height.
    column->addWidget(buildSections(), 1);
    column->addWidget(divider(this));
    column->addWidget(buildTranscript());
}

QWidget* NikonDiagnoseView::buildHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    QFont headline;
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.1);
    m_name = label({}, headline, header);
    m_name->setObjectName(QStringLiteral("benchName"));
    m_status = label({}, captionFont(0.85), header);
    m_status->setObjectName(QStringLiteral("benchStatus"));
    m_debugLog = label({}, captionFont(0.8, false, true), header, true);
    m_debugLog->setWordWrap(true);
    // Two lines of the engine's status, and two of its error, are always reserved: the buttons
    // below must not move under the pointer when a status or an error appears or goes.
    m_debugLog->setFixedHeight(QFontMetrics(m_debugLog->font()).lineSpacing() * 2 + 2);
    m_debugLog->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_error = label({}, captionFont(0.8), header);
    m_error->setWordWrap(true);
    m_error->setFixedHeight(QFontMetrics(m_error->font()).lineSpacing() * 2 + 2);
    m_error->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The list pairs a widget with a pointer to a colour getter, not with a colour, so
    // paintStyledTexts can ask a later style for its own value.
    m_styledTexts.append({m_error, &PTPViewStyle::resolvedStatusError});
    for (QLabel* l : {m_name, m_status, m_debugLog, m_error}) texts->addWidget(l);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    m_photo = new QLabel(header);
    m_photo->setFixedSize(96, 72);
    m_photo->setAlignment(Qt::AlignCenter);
    QSizePolicy keepsPlace = m_photo->sizePolicy();
    // refresh hides the photo while there is no image. Its 96 × 72 stay reserved, so the texts
    // beside it do not change width, and do not wrap anew, when a photo arrives.
    keepsPlace.setRetainSizeWhenHidden(true);
    m_photo->setSizePolicy(keepsPlace);
    row->addWidget(m_photo, 0, Qt::AlignTop);
    return header;
}

QWidget* NikonDiagnoseView::buildSections()
{
    auto* scroll = steadyScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar that came and went with the height of the content would change the width available to
    // the rows and could make ChoiceGrid switch its column count.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    // Kept for holdFocus, which asks whether the focus is inside this widget and parks it here.
    m_sections = content;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(14);
    const int count = int(P::sections().size());
    for (int s = 0; s < count; ++s) addSection(column, s);
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

void NikonDiagnoseView::addSection(QVBoxLayout* column, int index)
{
    // sections() builds its list afresh at each call, so this is a copy of one entry. The click
    // handlers look the command up again by the same two indexes, which therefore must mean the
    // same command at every call.
    const P::Section section = P::sections()[index];
    QWidget* owner = column->parentWidget();
    auto* box = new QVBoxLayout;
    box->setSpacing(6);
    box->addWidget(label(P::displayedTitle(section.title), captionFont(0.8, true), owner, true));
    switch (section.lead) {
    case P::Lead::pollerSwitch: box->addWidget(buildPollerRow(owner)); break;
    case P::Lead::handleRow: box->addWidget(buildHandleRow(owner)); break;
    case P::Lead::properties: buildProperties(box, owner); break;
    case P::Lead::none: break;
    }
    // The two button lists differ in their rule: refresh enables m_commands by connection and busy
    // state alone, and m_handleCommands only if the handle field also reads as a number.
    for (int r = 0; r < section.commands.size(); ++r) {
        const P::Command& command = section.commands[r];
        auto* b = commandButton(command.opcodeText, command.caption, owner);
        b->setObjectName(QStringLiteral("nikon-%1-%2").arg(index).arg(r));
        // Captures the two indexes rather than the command, which is a reference into a local list
        // that ends with this method.
        connect(b, &QPushButton::clicked, this, [this, index, r] { runSectionCommand(index, r); });
        (command.takesHandle ? m_handleCommands : m_commands).append(b);
        box->addWidget(b);
    }
    column->addLayout(box);
}

QWidget* NikonDiagnoseView::buildPollerRow(QWidget* owner)
{
    auto* row = new QWidget(owner);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    // Title and colour come from refresh. The click does not redraw by itself either: the engine's
    // isPollerRunningChanged signal queues the refresh that shows the new state.
    m_pollerSwitch = new QPushButton(row);
    m_pollerSwitch->setObjectName(QStringLiteral("pollerSwitch"));
    // Never busy-gated: the poller is the engine's, not a command of this bench.
    connect(m_pollerSwitch, &QPushButton::clicked, this, [this] {
        if (m_engine) P::togglePoller(*m_engine);
    });
    m_pollerNote = label({}, captionFont(0.8), row, true);
    m_pollerNote->setWordWrap(true);
    // The two notes differ in length: both fit the same two lines, so the rows below stay put.
    m_pollerNote->setMinimumHeight(QFontMetrics(m_pollerNote->font()).lineSpacing() * 2 + 2);
    h->addWidget(m_pollerSwitch);
    h->addWidget(m_pollerNote, 1);
    return row;
}

QWidget* NikonDiagnoseView::buildHandleRow(QWidget* owner)
{
    auto* row = new QWidget(owner);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    m_handleField = new QLineEdit(P::initialHandleText(), row);
    m_handleField->setPlaceholderText(QStringLiteral("handle"));
    m_handleField->setFont(captionFont(0.85, false, true));
    m_handleField->setMaximumWidth(140);
    // Each edit queues a refresh, which parses the text again and turns the handle rows on or off.
    connect(m_handleField, &QLineEdit::textChanged, this, &NikonDiagnoseView::scheduleRefresh);
    m_knownHandles = new QToolButton(row);
    m_knownHandles->setText(QStringLiteral("Known"));
    m_knownHandles->setPopupMode(QToolButton::InstantPopup);
    m_knownHandles->setMenu(new QMenu(m_knownHandles));
    // Filled when opened: the engine's list at that moment. Sends nothing.
    connect(m_knownHandles->menu(), &QMenu::aboutToShow, this, [this] {
        QMenu* menu = m_knownHandles->menu();
        menu->clear();
        if (!m_engine) return;
        for (quint32 handle : m_engine->rawKnownHandles()) {
            const QString title = BenchRules::handleTitle(handle);
            // The pick goes into the field as text, so it takes the same way as a typed handle:
            // textChanged queues a refresh, and the tap on a command parses it.
            menu->addAction(title, this, [this, title] { m_handleField->setText(title); });
        }
    });
    h->addWidget(m_handleField);
    h->addWidget(m_knownHandles);
    h->addWidget(label(P::handleNote(), captionFont(0.8), row, true));
    h->addStretch(1);
    return row;
}

void NikonDiagnoseView::buildProperties(QVBoxLayout* box, QWidget* owner)
{
    auto* pickerRow = new QHBoxLayout;
    pickerRow->setSpacing(8);
    pickerRow->addWidget(label(QStringLiteral("Property"), captionFont(0.9), owner));
    m_propertyPicker = new QComboBox(owner);
    // The code is stored as an int because refresh searches for it with findData and an int.
    for (const auto& p : P::benchProperties()) m_propertyPicker->addItem(p.label, int(p.code));
    m_propertyPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated comes only from a pick by the user. currentIndexChanged would also fire when
    // refresh moves the picker, and would lead from there through setPropCode back into refresh.
    connect(m_propertyPicker, &QComboBox::activated, this,
            [this](int i) { setPropCode(quint16(m_propertyPicker->itemData(i).toInt())); });
    pickerRow->addWidget(m_propertyPicker);
    pickerRow->addStretch(1);
    box->addLayout(pickerRow);

    auto* describe = commandButton(QStringLiteral("0x1014"),
                                   QStringLiteral("GetDevicePropDesc — type, r/w, current, every legal value"), owner);
    describe->setObjectName(QStringLiteral("propDesc"));
    connect(describe, &QPushButton::clicked, this, [this] {
        // Read at the click, so the command follows the picker; the copy lets the operation do
        // without the view.
        const quint16 code = m_propCode;
        runOnEngine([code](Engine& e) { return e.rawGetPropDesc(code); });
    });
    auto* value = commandButton(QStringLiteral("0x1015"), QStringLiteral("GetDevicePropValue — current value only"), owner);
    value->setObjectName(QStringLiteral("propValue"));
    connect(value, &QPushButton::clicked, this, [this] {
        // Reading and raw setting take code and data type together from the bench's own list, so
        // they work before any description was fetched. The choice buttons use the type from the
        // description instead.
        const auto property = P::selectedProperty(m_propCode);
        runOnEngine([property](Engine& e) { return e.rawGetPropValue(property.code, property.dataType); });
    });
    m_commands << describe << value;
    box->addWidget(describe);
    box->addWidget(value);

    m_choices = new QWidget(owner);
    auto* choices = new QVBoxLayout(m_choices);
    choices->setContentsMargins(0, 0, 0, 0);
    choices->setSpacing(6);
    m_choicesSentence = label({}, captionFont(0.8), m_choices, true);
    m_choicesSentence->setWordWrap(true);
    choices->addWidget(m_choicesSentence);
    m_choiceGrid = new ChoiceGrid(m_choices);
    choices->addWidget(m_choiceGrid);
    // Stays hidden until refreshChoices gets a block for the picked property.
    m_choices->hide();
    box->addWidget(m_choices);

    auto* rawRow = new QHBoxLayout;
    rawRow->setSpacing(8);
    m_rawValueField = new QLineEdit(owner);
    m_rawValueField->setPlaceholderText(QStringLiteral("raw value (dec or 0x…)"));
    m_rawValueField->setFont(captionFont(0.85, false, true));
    m_rawValueField->setFixedWidth(160);
    connect(m_rawValueField, &QLineEdit::textChanged, this, &NikonDiagnoseView::scheduleRefresh);
    m_rawSet = new QPushButton(QStringLiteral("0x1016 SetDevicePropValue(raw)"), owner);
    m_rawSet->setObjectName(QStringLiteral("rawSet"));
    connect(m_rawSet, &QPushButton::clicked, this, [this] {
        // Read again at the tap; without a number nothing is sent.
        const auto value = P::parseBenchNumber(rawValueText());
        if (!value) return;
        const auto property = P::selectedProperty(m_propCode);
        const quint32 raw = *value;
        runOnEngine([property, raw](Engine& e) { return e.rawSetPropValue(property.code, raw, property.dataType); });
    });
    rawRow->addWidget(m_rawValueField);
    rawRow->addWidget(m_rawSet);
    rawRow->addStretch(1);
    box->addLayout(rawRow);
}

QWidget* NikonDiagnoseView::buildTranscript()
{
    auto* area = new QWidget(this);
    auto* v = new QVBoxLayout(area);
    v->setContentsMargins(12, 12, 12, 12);
    v->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    m_transcriptHeading = label({}, captionFont(0.8, true), area, true);
    m_transcriptHeading->setObjectName(QStringLiteral("transcriptHeading"));
    header->addWidget(m_transcriptHeading);
    header->addStretch(1);
    auto* restore = new QPushButton(QStringLiteral("Restore safe state"), area);
    restore->setObjectName(QStringLiteral("restore"));
    m_styledTexts.append({restore, &PTPViewStyle::resolvedStatusSuccess});
    m_copy = new QPushButton(QStringLiteral("Copy"), area);
    m_clear = new QPushButton(QStringLiteral("Clear"), area);
    for (auto* b : {restore, m_copy, m_clear}) {
        b->setFont(captionFont(0.85));
        header->addWidget(b);
    }
    // This button is in neither command list, so refresh leaves it enabled. It still goes through
    // runCommand, which starts nothing while another command runs.
    connect(restore, &QPushButton::clicked, this, [this] { runOnEngine([](Engine& e) { return e.rawRestoreSafeState(); }); });
    // Copy and Clear act at once, also while a command runs.
    connect(m_copy, &QPushButton::clicked, this, [this] {
        if (m_engine) copyPlainText(m_engine->rawTranscriptText());
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        if (m_engine) m_engine->clearRawTranscript();
    });
    v->addLayout(header);
    // The results keep their full height from the start, empty or not: were they to grow with
    // the first answer, the command rows above would lose room and shift under the pointer.
    auto* results = new QWidget(area);
    results->setFixedHeight(180);
    auto* stack = new QVBoxLayout(results);
    stack->setContentsMargins(0, 0, 0, 0);
    // Label and scroll area share the fixed height; refreshTranscript shows exactly one of them,
    // depending on whether the transcript is empty.
    m_transcriptEmpty = label(P::emptyTranscriptText(), captionFont(0.8), results, true);
    m_transcriptEmpty->setObjectName(QStringLiteral("transcriptEmpty"));
    m_transcriptEmpty->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    stack->addWidget(m_transcriptEmpty);
    m_transcriptScroll = new QScrollArea(results);
    m_transcriptScroll->setWidgetResizable(true);
    m_transcriptScroll->setFrameShape(QFrame::NoFrame);
    m_transcriptScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* rows = new QWidget(m_transcriptScroll);
    m_transcriptRows = new QVBoxLayout(rows);
    m_transcriptRows->setContentsMargins(0, 0, 0, 0);
    m_transcriptRows->setSpacing(3);
    m_transcriptScroll->setWidget(rows);
    stack->addWidget(m_transcriptScroll);
    v->addWidget(results);
    return area;
}

// Lets one command run at a time: a call while m_busy is set starts nothing and returns false. The
// flag and the refresh come before action(), since a QCoro task begins to run at the call and the
// buttons must be off by then.
bool NikonDiagnoseView::runCommand(std::function<QCoro::Task<>()> action)
{
    if (m_busy) return false;
    m_busy = true;
    refresh();
    // The returned task is dropped on purpose: a QCoro coroutine runs on to its end without its
    // Task object.
    awaitCommand(this, action());
    return true;
}

// Both parameters are taken by value and so live in the coroutine's frame across the wait. The
// body reaches the view only through the QPointer, which turns null if the bench is destroyed
// meanwhile.
QCoro::Task<> NikonDiagnoseView::awaitCommand(QPointer<NikonDiagnoseView> view, QCoro::Task<> task)
{
    co_await std::move(task);
    if (!view) co_return;
    // Must be cleared before the refresh, which otherwise would keep the command rows disabled.
    view->m_busy = false;
    view->refresh();
}

void NikonDiagnoseView::runSectionCommand(int section, int row)
{
    // A copy, because the list returned by sections() is gone at the end of this statement.
    const P::Command command = P::sections()[section].commands[row];
    // Commands that do not read the handle field are called with 0.
    quint32 handle = 0;
    if (command.takesHandle) {
        // Read again at the tap: a text that no longer names a handle sends nothing.
        const auto parsed = P::parseBenchNumber(handleText());
        if (!parsed) return;
        handle = *parsed;
    }
    auto run = command.run;
    runOnEngine([run, handle](Engine& e) { return run(e, handle); });
}

// The operation must be a plain function that returns the engine's task, not itself a coroutine
// with captures: the std::function objects are destroyed when this call returns, while the task
// may still be waiting for the camera.
void NikonDiagnoseView::runOnEngine(std::function<QCoro::Task<>(Engine&)> operation)
{
    if (!m_engine) return;
    Engine* engine = m_engine;
    // Called at once by runCommand, while the engine is known to be there.
    runCommand([engine, operation] { return operation(*engine); });
}

void NikonDiagnoseView::watchEngine()
{
    if (!m_engine) return;
    Engine* e = m_engine;
    // One braced list needs one pointer type, so the signals in each list must share a signature.
    // Whatever changed, the slot is the same, because refresh reads the engine's whole state anew.
    for (auto signal : {&Engine::connectionStateChanged, &Engine::cameraNameChanged, &Engine::lastErrorMessageChanged,
                        &Engine::lastCapturedImageChanged})
        connect(e, signal, this, &NikonDiagnoseView::scheduleRefresh);
    for (auto signal : {&Engine::debugLogChanged, &Engine::isPollerRunningChanged, &Engine::rawTranscriptChanged,
                        &Engine::lastRawPropDescChanged})
        connect(e, signal, this, &NikonDiagnoseView::scheduleRefresh);
}

// Three signals in a row give one refresh: the first sets the flag and starts the timer, the other
// two return here. The timer fires when control is back in the event loop, and not at all if the
// view is gone.
void NikonDiagnoseView::scheduleRefresh()
{
    if (m_refreshQueued) return;
    m_refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before refresh, so that a change reported while it draws queues another pass
        // instead of being lost.
        m_refreshQueued = false;
        refresh();
    });
}

// Safe to repeat, as it derives the display from the engine, the two text fields, m_busy and
// m_propCode. Commands call it directly, so their buttons switch at once; signals come through
// scheduleRefresh.
void NikonDiagnoseView::refresh()
{
    if (!m_engine) return;
    Engine& e = *m_engine;
    const PTPViewStyle style = ptpViewStyle(this);
    const auto state = e.connectionState();

    m_name->setText(P::nameLine(e.cameraName()));
    m_status->setText(P::statusLine(state, e.isPollerRunning()));
    m_status->setStyleSheet(state.isConnected() ? colorCss(style.resolvedStatusSuccess())
                                                : QStringLiteral("color: palette(mid);"));
    // Both lines keep their place when empty (see buildHeader); a longer text is whole in the tip.
    m_debugLog->setText(e.debugLog());
    m_debugLog->setToolTip(KivoUIKit::plainToolTip(e.debugLog()));
    const auto error = e.lastErrorMessage();
    m_error->setText(error.value_or(QString()));
    m_error->setToolTip(KivoUIKit::plainToolTip(error.value_or(QString())));
    const auto image = e.lastCapturedImage();
    // Both a missing image and a null one hide the label, and only a usable one is scaled.
    m_photo->setVisible(image && !image->isNull());
    if (image && !image->isNull()) m_photo->setPixmap(roundedThumbnail(*image));

    const bool disabled = P::commandsDisabled(state, m_busy);
    holdFocus(disabled);
    for (auto* b : m_commands) b->setEnabled(!disabled);
    const bool handleReads = P::parseBenchNumber(handleText()).has_value();
    for (auto* b : m_handleCommands) b->setEnabled(!disabled && handleReads);
    m_rawSet->setEnabled(!P::rawSetDisabled(rawValueText(), state, m_busy));

    const auto poller = P::pollerSwitch(e.isPollerRunning());
    m_pollerSwitch->setText(poller.title);
    m_pollerSwitch->setStyleSheet(colorCss(tintColor(poller.tint, style)));
    m_pollerNote->setText(poller.note);

    // selectedProperty answers with a code of the list that filled the picker, so the search finds
    // its row even for a code the list does not hold.
    const int pickerIndex = m_propertyPicker->findData(int(P::selectedProperty(m_propCode).code));
    if (m_propertyPicker->currentIndex() != pickerIndex) m_propertyPicker->setCurrentIndex(pickerIndex);
    // This and refreshTranscript use m_engine unchecked and rely on the test at the top of
    // refresh.
    refreshChoices();
    refreshTranscript();
}

void NikonDiagnoseView::refreshChoices()
{
    const auto block = P::choicesBlock(m_engine->lastRawPropDesc(), m_propCode);
    QString key;
    if (block) {
        // For code 0x5007 with choices 280 and 400, the latter current, the key is the sentence
        // followed by 20487/T|280 |400*, T being the type's number. The star makes a change of the
        // current value alone rebuild the buttons, so the highlight moves. Without a block the key
        // is empty.
        key = block->sentence + QString::number(block->code) + u'/' + QString::number(int(block->dataType));
        for (const auto& b : block->buttons) key += QStringLiteral("|%1%2").arg(b.value).arg(b.tinted ? u'*' : u' ');
    }
    if (key != m_choicesKey) {
        // Rebuilt only when the description or the pick changed, never from inside a tap.
        m_choicesKey = key;
        qDeleteAll(m_choiceButtons);
        m_choiceButtons.clear();
        if (block) {
            const PTPViewStyle style = ptpViewStyle(this);
            m_choicesSentence->setText(block->sentence);
            for (const auto& choice : block->buttons) {
                auto* b = new QPushButton(choice.title, m_choiceGrid);
                b->setFont(captionFont(0.85));
                b->setMinimumWidth(72);
                b->setObjectName(QStringLiteral("choice-%1").arg(choice.value));
                if (choice.tinted) b->setStyleSheet(colorCss(style.resolvedStatusActive()) + QStringLiteral(" font-weight: bold;"));
                // Copied out because the block ends with this method while the click comes later.
                // Code and type are those of the description, so a button writes the property it
                // was made for.
                const quint16 code = block->code;
                const auto type = block->dataType;
                const quint32 value = choice.value;
                connect(b, &QPushButton::clicked, this, [this, code, type, value] {
                    runOnEngine([code, type, value](Engine& e) { return e.rawSetPropValue(code, value, type); });
                });
                m_choiceButtons.append(b);
            }
        }
        static_cast<ChoiceGrid*>(m_choiceGrid)->setButtons(m_choiceButtons);
        m_choices->setVisible(block.has_value());
    }
    // Outside the key test, because connection and busy state change without changing the key;
    // freshly built buttons get their state here too.
    const bool disabled = P::commandsDisabled(m_engine->connectionState(), m_busy);
    for (auto* b : m_choiceButtons) b->setEnabled(!disabled);
}

void NikonDiagnoseView::refreshTranscript()
{
    const auto transcript = m_engine->rawTranscript();
    // The heading, the two buttons and the choice between label and list are set before the early
    // return below, so they follow the transcript even if the rows stay.
    m_transcriptHeading->setText(P::displayedTitle(P::transcriptHeading(transcript.size())));
    m_copy->setEnabled(!transcript.isEmpty());
    m_clear->setEnabled(!transcript.isEmpty());
    m_transcriptEmpty->setVisible(transcript.isEmpty());
    m_transcriptScroll->setVisible(!transcript.isEmpty());
    const auto rows = P::transcriptRows(transcript);
    QString key;
    // The key holds only the ids, so a row counts as unchanged for as long as its id stays; new
    // text under an old id would not be drawn.
    for (const auto& row : rows) key += row.id.toString();
    if (key == m_transcriptKey) return;
    m_transcriptKey = key;
    clearLayout(m_transcriptRows);
    const PTPViewStyle style = ptpViewStyle(this);
    for (const auto& row : rows) m_transcriptRows->addWidget(transcriptRow(row, style, m_transcriptRows->parentWidget(), true));
    // Takes up the height left over, so that a few rows stay together at the top.
    m_transcriptRows->addStretch(1);
}

void NikonDiagnoseView::holdFocus(bool commandsOff)
{
    // A row clicked takes the focus; disabled while its command runs, it would pass the focus
    // on to the next control down the bench, and the Tab order jump scrolls the rows away from
    // under the pointer. The focus waits on the rows' own area instead and goes back to the
    // row when the rows come back.
    if (commandsOff) {
        QWidget* focused = window()->focusWidget();
        // The button must still be enabled, so refresh calls this before it disables the rows. A
        // further refresh while commands are off finds the focus on m_sections itself, which is
        // not its own ancestor, and leaves m_heldFocus as it is.
        if (focused && m_sections->isAncestorOf(focused) && qobject_cast<QPushButton*>(focused) && focused->isEnabled()) {
            m_heldFocus = focused;
            // setFocus ignores the focus policy, so a plain QWidget can hold the focus although it
            // is not a Tab stop.
            m_sections->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    if (m_heldFocus && window()->focusWidget() == m_sections) m_heldFocus->setFocus(Qt::OtherFocusReason);
    m_heldFocus = nullptr;
}

QString NikonDiagnoseView::handleText() const { return m_handleField->text(); }

// The rows follow on the queued refresh after textChanged, not yet when this returns; setting the
// same text again emits nothing.
void NikonDiagnoseView::setHandleText(const QString& text) { m_handleField->setText(text); }

void NikonDiagnoseView::setPropCode(quint16 code)
{
    // The picker offers only the list's codes; anything else reads as the first row.
    m_propCode = P::selectedProperty(code).code;
    // Moves the picker along when the code came from a caller, and drops choices that belong to
    // another property.
    refresh();
}

QString NikonDiagnoseView::rawValueText() const { return m_rawValueField->text(); }

void NikonDiagnoseView::setRawValueText(const QString& text) { m_rawValueField->setText(text); }

} // namespace KivoPTPUIKit
