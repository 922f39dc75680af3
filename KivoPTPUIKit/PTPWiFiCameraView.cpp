/*
 * Shows the Wi-Fi camera panel as a scrolling form, with a second stack page for the diagnose
 * view. Clicks and edits go to the presenter; its changed() signal queues one refresh(), which
 * copies texts, values and enabled flags back into the widgets. The form can therefore be thrown
 * away and built again at a style change. m_shownFound, m_shownFoundHost and m_previewImage
 * remember what is drawn now, to spare needless rebuilding. The presenter's reactions should run
 * while the form page is visible, so showing, hiding and changing pages call appeared() or
 * disappeared().
 */
#include "KivoPTPUIKit/PTPWiFiCameraView.h"

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPUIKit/PTPDiagnoseView.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPTPUIKit/SmallWidgets.h"
#include "KivoUIKit/SymbolIcons.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace KivoPTPUIKit {

using Engine = KivoPTPKit::CanonCameraManager;
using P = PTPWiFiCameraPresenter;

namespace {

constexpr int kBody = 13, kCallout = 12, kCaption = 11;
constexpr int kPreviewHeight = 220;

// The parent must not be null: its font is the base for the size, and its palette gives the
// secondary colour.
QLabel* textLabel(const QString& text, int pixelSize, QWidget* parent, bool secondary = false)
{
    auto* label = new QLabel(parent);
    // Model names and hosts come from the network. With QLabel's default format, text that looks
    // like markup would be rendered instead of shown as it is.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(sizedFont(parent->font(), pixelSize));
    label->setWordWrap(true);
    if (secondary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, secondaryTextColor(parent->palette()));
        label->setPalette(palette);
    }
    return label;
}

QPushButton* symbolButton(const QString& symbol, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setIcon(KivoUIKit::SymbolIcons::icon(symbol));
    return button;
}

// One form section: a header above a rounded group of rows, an optional footer below.
QVBoxLayout* addSection(QVBoxLayout* form, QWidget* parent, const QString& header, const QString& footer, const PTPViewStyle& style)
{
    auto* title = textLabel(header, kCaption, parent, true);
    QFont font = title->font();
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    title->setContentsMargins(8, 8, 8, 0);
    form->addWidget(title);
    auto* group = new QFrame(parent);
    group->setObjectName(QStringLiteral("wifiSection"));
    // The selector names the object because a style sheet also reaches child widgets and QLabel is
    // itself a QFrame: a plain QFrame rule would give the labels inside the same background and
    // corners.
    group->setStyleSheet(QStringLiteral("QFrame#wifiSection { background: palette(base); border-radius: 8px; }"));
    applyRowBackground(group, style);
    // The caller gets this inner layout. Widgets added to it become children of the group,
    // whatever parent they were created with; refreshFoundRows() and refreshPreview() depend on
    // that.
    auto* rows = new QVBoxLayout(group);
    rows->setContentsMargins(12, 10, 12, 10);
    rows->setSpacing(8);
    form->addWidget(group);
    if (!footer.isEmpty()) {
        auto* note = captionLabel(footer, parent);
        note->setTextFormat(Qt::PlainText);
        note->setContentsMargins(8, 0, 8, 0);
        form->addWidget(note);
    }
    return rows;
}

} // namespace

PTPWiFiCameraView::PTPWiFiCameraView(Engine* manager, QWidget* parent) : PTPWiFiCameraView(manager, {}, parent) {}

PTPWiFiCameraView::PTPWiFiCameraView(Engine* manager, P::Environment environment, QWidget* parent)
    : QWidget(parent), m_presenter(std::make_unique<P>(manager, std::move(environment)))
{
    // The order matters: buildForm() connects buttons to the presenter, which the initialiser list
    // has already made, and refresh() dereferences the widgets that build() creates.
    build();
    connect(m_presenter.get(), &P::changed, this, &PTPWiFiCameraView::scheduleRefresh);
    observePtpViewStyle(this, [this] { restyle(); });
    // No changed() has arrived yet, so the first fill is done by hand.
    refresh();
}

// The presenter is a member, so it is destroyed before the QWidget base deletes the child widgets.
PTPWiFiCameraView::~PTPWiFiCameraView() = default;

void PTPWiFiCameraView::build()
{
    setWindowTitle(P::title());
    setMinimumSize(420, 560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack);

    m_formScroll = new QScrollArea(m_stack);
    // The form follows the width of the viewport, so long labels wrap instead of forcing sideways
    // scrolling.
    m_formScroll->setWidgetResizable(true);
    m_formScroll->setFrameShape(QFrame::NoFrame);
    m_formScroll->setWidget(buildForm());
    m_formPage = m_formScroll;
    m_stack->addWidget(m_formPage);

    // This page holds just the bar with the back button and title; openDiagnose() adds the
    // diagnose view below it when asked.
    m_benchPage = new QWidget(m_stack);
    auto* benchColumn = new QVBoxLayout(m_benchPage);
    benchColumn->setContentsMargins(0, 8, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 0, 8, 0);
    auto* back = symbolButton(QStringLiteral("chevron.left"), m_benchPage);
    back->setText(P::title());
    back->setFlat(true);
    connect(back, &QPushButton::clicked, this, &PTPWiFiCameraView::closeDiagnose);
    bar->addWidget(back);
    bar->addStretch(1);
    auto* benchTitle = textLabel(P::benchTitle(), kBody, m_benchPage);
    QFont bold = benchTitle->font();
    bold.setBold(true);
    benchTitle->setFont(bold);
    bar->addWidget(benchTitle);
    bar->addStretch(1);
    benchColumn->addLayout(bar);
    m_stack->addWidget(m_benchPage);
}

QWidget* PTPWiFiCameraView::buildForm()
{
    // Created without a parent because both callers pass it to QScrollArea::setWidget(), which
    // takes ownership.
    auto* form = new QWidget;
    const PTPViewStyle style = ptpViewStyle(this);
    PTPStyledFormModifier(style).apply(form);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(6);

    // 1. Find the camera
    QVBoxLayout* find = addSection(column, form, QStringLiteral("1. Find the camera"),
                                   QStringLiteral("Cameras announce themselves only while sitting on their Wi-Fi connection screen."), style);
    auto* findRow = new QHBoxLayout;
    m_find = symbolButton(QStringLiteral("magnifyingglass"), form);
    connect(m_find, &QPushButton::clicked, m_presenter.get(), &P::findCameras);
    findRow->addWidget(m_find);
    findRow->addStretch(1);
    m_spinner = new QProgressBar(form);
    // An empty range turns the bar into a busy indicator, as a search has no measurable progress.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(48, 8);
    findRow->addWidget(m_spinner);
    find->addLayout(findRow);
    // Stays empty here: refreshFoundRows() fills it, and its count tells that function whether
    // rows are drawn.
    m_foundRows = new QVBoxLayout;
    m_foundRows->setSpacing(4);
    find->addLayout(m_foundRows);

    // 2. Connect
    QVBoxLayout* link = addSection(column, form, QStringLiteral("2. Connect"),
                                   QStringLiteral("The first time, the camera asks \"Connect to this device?\" — press OK on the camera. "
                                                  "After that it remembers this app."),
                                   style);
    auto* doorRow = new QHBoxLayout;
    doorRow->addWidget(textLabel(QStringLiteral("Camera menu"), kBody, form));
    doorRow->addStretch(1);
    m_door = new QComboBox(form);
    // The stored value travels as item data, so the visible text can change without affecting
    // saved settings.
    for (const auto& [value, text] : P::doorChoices()) m_door->addItem(text, value);
    // activated reports just a choice made by the user. currentIndexChanged would also fire when
    // refresh() sets the index, and the displayed value would be written back to the settings.
    connect(m_door, &QComboBox::activated, this, [this](int index) { m_presenter->setDoorRaw(m_door->itemData(index).toString()); });
    doorRow->addWidget(m_door);
    link->addLayout(doorRow);
    // Filled by refresh(). Its textEdited signal reports typing and not setText(), so a redraw
    // does not write the address back.
    m_host = new QLineEdit(form);
    m_host->setPlaceholderText(QStringLiteral("Camera address, e.g. 192.168.68.56"));
    // Stored as typed; Return does not connect.
    connect(m_host, &QLineEdit::textEdited, m_presenter.get(), &P::setHost);
    link->addWidget(m_host);
    auto* connectRow = new QHBoxLayout;
    m_connect = symbolButton(QStringLiteral("wifi"), form);
    connect(m_connect, &QPushButton::clicked, m_presenter.get(), &P::connectToHost);
    connectRow->addWidget(m_connect);
    connectRow->addStretch(1);
    m_disconnect = symbolButton(QStringLiteral("xmark.circle"), form);
    m_disconnect->setText(QStringLiteral("Disconnect"));
    QPalette destructive = m_disconnect->palette();
    destructive.setColor(QPalette::ButtonText, style.resolvedStatusError());
    m_disconnect->setPalette(destructive);
    connect(m_disconnect, &QPushButton::clicked, m_presenter.get(), &P::disconnectCamera);
    connectRow->addWidget(m_disconnect);
    link->addLayout(connectRow);

    // 3. What is happening
    QVBoxLayout* happening = addSection(column, form, QStringLiteral("3. What is happening"), {}, style);
    m_log = new PTPWiFiStepLogView(form);
    happening->addWidget(m_log);

    // 4. Take a photo
    QVBoxLayout* photo = addSection(column, form, QStringLiteral("4. Take a photo"),
                                    QStringLiteral("The photo travels over Wi-Fi into the same folder USB captures use, so the rest of "
                                                   "the app treats it exactly like a USB shot. The camera's own shutter button works too."),
                                    style);
    m_takePhoto = symbolButton(QStringLiteral("camera.shutter.button"), form);
    m_takePhoto->setText(QStringLiteral("Take Photo"));
    connect(m_takePhoto, &QPushButton::clicked, m_presenter.get(), &P::takePhoto);
    photo->addWidget(m_takePhoto, 0, Qt::AlignLeft);
    m_photoLine = textLabel({}, kCallout, form);
    photo->addWidget(m_photoLine);
    m_preview = new QLabel(form);
    m_preview->setAlignment(Qt::AlignCenter);
    photo->addWidget(m_preview);

    // 5. Advanced
    QVBoxLayout* advanced = addSection(column, form, QStringLiteral("5. Advanced"),
                                       QStringLiteral("The Expert panel sends exactly one PTP command per button and keeps a transcript "
                                                      "you can copy, so a body that refuses a step can be bisected without guessing."),
                                       style);
    m_diagnose = entryRowButton(QStringLiteral("stethoscope"), QStringLiteral("Diagnose — one command at a time"), form);
    connect(m_diagnose, &QPushButton::clicked, this, &PTPWiFiCameraView::openDiagnose);
    advanced->addWidget(m_diagnose);

    // On the camera
    QVBoxLayout* camera = addSection(column, form, QStringLiteral("On the camera"), {}, style);
    camera->setSpacing(6);
    const QStringList lines = {
        QStringLiteral("MENU → Wireless → Wi-Fi/Bluetooth connection"),
        QStringLiteral("→ Remote control (EOS Utility) or Connect to smartphone"),
        QStringLiteral("→ Add a device → Switch network → your Wi-Fi → Auto"),
        QStringLiteral("Leave the camera on its waiting screen. It gives up after a few minutes; re-enter the menu if it says "
                       "\"target not found\"."),
    };
    // Index 3, the last of the four lines, is advice rather than a menu step and gets the
    // secondary colour.
    for (qsizetype i = 0; i < lines.size(); ++i) camera->addWidget(textLabel(lines[i], kCaption, form, i == lines.size() - 1));
    // Takes up spare height, so the sections keep their own size at the top of a tall window.
    column->addStretch(1);
    return form;
}

void PTPWiFiCameraView::restyle()
{
    // The form is drawn again in the new style (setWidget deletes the old one); what it shows
    // comes from the presenter, so nothing typed or found is lost.
    m_shownFound.clear();
    m_shownFoundHost.clear();
    // The new preview label is empty. With the old pointer kept, refreshPreview() would take the
    // photo as already drawn and leave the label blank.
    m_previewImage = nullptr;
    // The argument is evaluated first, so m_find, m_host and the other widget members already
    // point into the new form when the old one is deleted.
    m_formScroll->setWidget(buildForm());
    refresh();
}

void PTPWiFiCameraView::scheduleRefresh()
{
    // One user action can emit changed() several times: connectToHost() does so through
    // setConnecting() and again through addStep(). The flag folds such a burst into one redraw.
    if (m_refreshQueued) return;
    m_refreshQueued = true;
    // The delay is needed for more than speed. A click on a found row leads through chooseCamera()
    // to changed(), and a direct refresh would delete that button while its own clicked signal is
    // still being delivered.
    QTimer::singleShot(0, this, [this] {
        // Lowered before drawing, so a changed() raised during refresh() queues another pass
        // instead of being lost.
        m_refreshQueued = false;
        refresh();
    });
}

void PTPWiFiCameraView::refresh()
{
    const P& p = *m_presenter;
    m_find->setText(p.findTitle());
    m_find->setEnabled(p.canFind());
    m_spinner->setVisible(p.isDiscovering());
    refreshFoundRows();

    // Any stored value other than "computer" shows as smartphone, the same rule as in
    // remoteMode(). Both values come from doorChoices(), so findData() finds an entry.
    const int door = m_door->findData(p.doorRaw() == QLatin1String("computer") ? QStringLiteral("computer") : QStringLiteral("smartphone"));
    if (m_door->currentIndex() != door) m_door->setCurrentIndex(door);
    // setText() moves the cursor to the end. Without the comparison, someone correcting the middle
    // of an address would lose their place at each redraw.
    if (m_host->text() != p.host()) m_host->setText(p.host());
    m_door->setEnabled(p.canEditAddress());
    m_host->setEnabled(p.canEditAddress());
    m_connect->setText(p.connectTitle());
    m_connect->setEnabled(p.canConnect());
    m_disconnect->setVisible(p.showsDisconnect());

    m_log->display(p.stepLog(), p.liveRows());

    m_takePhoto->setEnabled(p.canUseCamera());
    m_photoLine->setVisible(p.lastPhotoLine().has_value());
    m_photoLine->setText(p.lastPhotoLine().value_or(QString()));
    refreshPreview();
    m_diagnose->setEnabled(p.canUseCamera());
}

void PTPWiFiCameraView::refreshFoundRows()
{
    const P& p = *m_presenter;
    const QList<KivoPTPKit::DiscoveredWiFiCamera> found = p.discovered();
    // The host is compared too because it decides which row has the checkmark. The last test
    // checks that rows exist exactly when cameras do: two cameras with no rows gives true ==
    // false, so the rows are built.
    if (found == m_shownFound && p.host() == m_shownFoundHost && !found.isEmpty() == (m_foundRows->count() > 0)) return;
    m_shownFound = found;
    m_shownFoundHost = p.host();
    // takeAt() hands over the layout item alone. The widget remains a child of the group and would
    // stay on screen, so both are deleted.
    while (QLayoutItem* item = m_foundRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // This is the section's group frame rather than the whole form, since adding the Find button
    // to the section's layout gave it that parent.
    QWidget* form = m_find->parentWidget();
    const QColor accent = ptpViewStyle(this).resolvedAccent();
    for (const auto& camera : found) {
        auto* row = new QPushButton(form);
        row->setFlat(true);
        row->setObjectName(QStringLiteral("foundCamera"));
        row->setProperty("cameraID", camera.id());
        row->setCursor(Qt::PointingHandCursor);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(6, 4, 6, 4);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = textLabel(P::rowTitle(camera), kBody, row);
        auto* detail = textLabel(P::rowDetail(camera), kCaption, row, true);
        texts->addWidget(title);
        texts->addWidget(detail);
        line->addLayout(texts, 1);
        if (p.isChosen(camera)) {
            auto* mark = new QLabel(row);
            mark->setObjectName(QStringLiteral("checkmark"));
            mark->setPixmap(tintedSymbol(QStringLiteral("checkmark"), 14, accent));
            line->addWidget(mark);
        }
        // With this attribute the mouse events pass to the button beneath, so a click on the text
        // or the checkmark counts as a click on the row.
        for (QLabel* part : row->findChildren<QLabel*>()) part->setAttribute(Qt::WA_TransparentForMouseEvents);
        // QPushButton computes its size from its own text and icon, not from a layout placed
        // inside it. Without a minimum height the two lines of text would be squeezed.
        row->setMinimumHeight(line->sizeHint().height());
        // The camera is captured by value, because the list being walked is a local copy that ends
        // with this function while the row lives on.
        connect(row, &QPushButton::clicked, this, [this, camera] { m_presenter->chooseCamera(camera); });
        m_foundRows->addWidget(row);
    }
}

void PTPWiFiCameraView::refreshPreview()
{
    const P& p = *m_presenter;
    // manager() turns null once the engine is destroyed, so it is tested before the image is asked
    // for.
    const KivoPTPKit::CameraImage image = p.manager() ? p.manager()->lastCapturedImage() : nullptr;
    // A photo alone is not enough: without a Wi-Fi connection the preview is hidden, even if the
    // engine still holds the last picture.
    const bool shows = image && !image->isNull() && p.canUseCamera();
    m_preview->setVisible(shows);
    if (!shows) {
        // Forgotten here so that the same photo is drawn again after a reconnect, now that the
        // label has been cleared.
        m_previewImage = nullptr;
        m_preview->clear();
        return;
    }
    // Scaled once per new photo, not on every redraw.
    if (m_previewImage == image.get()) return;
    m_previewImage = image.get();
    // The parent is the section's group, and 24 covers its left and right margins of 12. A group
    // 500 wide gives a box of 476 by 220, into which a 6000 by 4000 photo fits as 330 by 220. The
    // floor of 120 covers a group that is still very narrow, for instance before its first layout.
    const int width = std::max(120, m_preview->parentWidget()->width() - 24);
    m_preview->setPixmap(QPixmap::fromImage(image->scaled(width, kPreviewHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

bool PTPWiFiCameraView::formIsShown() const { return isVisible() && m_stack->currentWidget() == m_formPage; }

void PTPWiFiCameraView::openDiagnose()
{
    // An existing m_bench means the page is already open; a second diagnose view would be added
    // below the first.
    if (!m_presenter->canUseCamera() || m_bench) return;
    m_bench = new PTPDiagnoseView(m_presenter->manager(), /*showsExpertCommands*/ true, m_benchPage);
    m_benchPage->layout()->addWidget(m_bench);
    // Only the stack page changes, so this widget gets no hideEvent. The reactions have to be
    // stopped by hand, or the covered form would go on logging steps.
    m_presenter->disappeared();
    m_stack->setCurrentWidget(m_benchPage);
    setWindowTitle(P::benchTitle());
}

void PTPWiFiCameraView::closeDiagnose()
{
    if (!m_bench) return;
    m_stack->setCurrentWidget(m_formPage);
    // The back button that leads here belongs to m_benchPage and not to the diagnose view, so the
    // sender of the click survives this delete.
    delete m_bench;
    setWindowTitle(P::title());
    // If the window is hidden, this is left to the next showEvent(), which finds the form page
    // current again.
    if (isVisible()) m_presenter->appeared();
    refresh();
}

void PTPWiFiCameraView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window reopened on the diagnose page must not start the reactions, hence the page test. Qt
    // can also send a show event when a minimised window is restored; appeared() ignores the
    // repeat.
    if (formIsShown()) m_presenter->appeared();
}

void PTPWiFiCameraView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Runs whichever page is current. On the diagnose page the reactions are already off, and the
    // call changes nothing.
    m_presenter->disappeared();
}

} // namespace KivoPTPUIKit
