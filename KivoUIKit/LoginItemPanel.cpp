/*
 * Draws the login item's state and turns clicks into register and unregister calls. In both
 * widgets a handler changes the entry, refreshStatus() reads it back into m_status, and render()
 * copies the members into the child widgets, so the status shown comes from disk and not from what
 * was clicked. Exceptions from LoginItem are caught here, kept as text for the user and passed in
 * fuller form to the host's callback. The panel also runs a polling coroutine governed by
 * m_polling: showing starts it with a fresh token, hiding or destroying the panel cancels it.
 */
#include "KivoUIKit/LoginItemPanel.h"

#include "KivoUIKit/KitEnvironment.h"
#include "KivoUIKit/SymbolIcons.h"
#include "Platform/Clock.h"

#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace KivoUIKit {

namespace {

constexpr auto pollInterval = std::chrono::seconds(2);
const QColor orange(255, 149, 0);

// Small wrapping label. Plain text is forced because paths and error messages pass through here,
// and Qt would otherwise treat text that looks like markup as rich text. The dimming is an alpha
// of 0.6 stored in the label's own palette when it is created.
QLabel* caption(const QString& text, QWidget* parent, bool secondary = true)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    label->setFont(f);
    QPalette p = label->palette();
    QColor c = p.color(QPalette::WindowText);
    if (secondary) c.setAlphaF(0.6f);
    p.setColor(QPalette::WindowText, c);
    label->setPalette(p);
    return label;
}

void setColour(QLabel* label, const QColor& color)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

// A symbol and an orange wrapping caption, as the panel's warnings are drawn.
QWidget* warning(const QString& symbol, QLabel* text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new QLabel(row);
    // The icon is a square as high as one line of the caption, so the two align at the top when
    // the text wraps.
    const int size = text->fontMetrics().height();
    icon->setPixmap(SymbolIcons::icon(symbol).pixmap(size, size));
    layout->addWidget(icon, 0, Qt::AlignTop);
    // The label arrives with another parent; moving it into the row lets one setVisible() on the
    // row hide icon and text together.
    text->setParent(row);
    setColour(text, orange);
    layout->addWidget(text, 1);
    return row;
}

// The round status mark. Setting color does not repaint, so whoever changes it must call update(),
// as render() does. The circle is drawn at a fixed 9 by 9, which matches the fixed size the panel
// gives the widget.
class Dot : public QWidget {
public:
    using QWidget::QWidget;
    QColor color;
    QSize sizeHint() const override { return {9, 9}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(0, 0, 9, 9));
    }
};

QColor dotColor(LoginItem::Status status, const QPalette& palette)
{
    switch (status) {
    case LoginItem::Status::enabled: return QColor(52, 199, 89);
    case LoginItem::Status::requiresApproval: return orange;
    case LoginItem::Status::notFound: return QColor(255, 59, 48);
    case LoginItem::Status::notRegistered: break;
    }
    // notRegistered and numbers outside the enumerators end up here, with the dimmed text colour
    // of the given palette.
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.6f);
    return c;
}

// "Login item <name> failed: <detail>" for the host's log; the user sees what().
QString failureLine(const QString& name, const std::exception& error)
{
    // Error keeps the path and the reason apart from its message, so detail() is used for it; an
    // exception of another type has just what().
    const auto* login = dynamic_cast<const LoginItem::Error*>(&error);
    return QStringLiteral("Login item ") + name + QStringLiteral(" failed: ") +
           (login ? login->detail() : QString::fromUtf8(error.what()));
}

} // namespace

// Builds the child widgets from top to bottom. The final render() writes to the labels, the action
// buttons and the error row, so it has to come after they are created. m_status is read in the
// initialiser list and is valid before the panel is first shown.
LoginItemPanel::LoginItemPanel(LoginItemLog onLog, QWidget* parent)
    : QWidget(parent), m_onLog(std::move(onLog)), m_status(LoginItem::status())
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    setMinimumWidth(460);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    auto* title = new QLabel(tr("Launch at Login"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    header->addWidget(title);
    header->addWidget(caption(tr("XDG autostart entry"), this));
    column->addLayout(header);

    auto* group = new QGroupBox(this);
    auto* groupColumn = new QVBoxLayout(group);
    auto* form = new QFormLayout;
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    m_dot = new Dot(group);
    m_dot->setFixedSize(9, 9);
    statusRow->addWidget(m_dot);
    m_name = new QLabel(group);
    m_name->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusRow->addWidget(m_name);
    statusRow->addStretch(1);
    form->addRow(tr("Status"), statusRow);
    groupColumn->addLayout(form);
    m_explanation = caption(QString(), group);
    m_explanation->setContentsMargins(0, 4, 0, 0);
    groupColumn->addWidget(m_explanation);
    column->addWidget(group);

    auto* buttons = new QHBoxLayout;
    m_register = new QPushButton(tr("Register"), this);
    m_unregister = new QPushButton(tr("Unregister"), this);
    m_refresh = new QPushButton(tr("Refresh"), this);
    buttons->addWidget(m_register);
    buttons->addWidget(m_unregister);
    buttons->addStretch(1);
    buttons->addWidget(m_refresh);
    column->addLayout(buttons);
    connect(m_register, &QPushButton::clicked, this, [this] { run(QStringLiteral("register"), LoginItem::registerItem); });
    connect(m_unregister, &QPushButton::clicked, this, [this] { run(QStringLiteral("unregister"), LoginItem::unregisterItem); });
    connect(m_refresh, &QPushButton::clicked, this, &LoginItemPanel::refreshStatus);

    auto* open = new QPushButton(tr("Show Autostart Folder…"), this);
    connect(open, &QPushButton::clicked, this, [] { LoginItem::openSystemSettings(); });
    column->addWidget(open, 0, Qt::AlignLeft);

    m_action = caption(QString(), this);
    column->addWidget(m_action);
    m_error = caption(QString(), this, false);
    // render() sets the text on m_error but shows and hides the row around it, so the icon goes
    // with the message.
    m_errorRow = warning(QStringLiteral("exclamationmark.triangle.fill"), m_error, this);
    column->addWidget(m_errorRow);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto* location = new QVBoxLayout;
    location->setSpacing(4);
    QLabel* running = caption(tr("Running from"), this, false);
    QFont boldCaption = running->font();
    boldCaption.setBold(true);
    running->setFont(boldCaption);
    location->addWidget(running);
    QLabel* path = caption(LoginItem::bundlePath(), this, false);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(path->font().pointSizeF());
    path->setFont(mono);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    location->addWidget(path);
    m_locationWarning = warning(QStringLiteral("info.circle"),
                                caption(tr("Not installed under /usr or /opt — the autostart entry points at this copy, "
                                           "which may move. Install a build and test there."),
                                        this, false),
                                this);
    // Decided once, at construction; render() does not revisit it.
    m_locationWarning->setVisible(!LoginItem::isInApplications());
    location->addWidget(m_locationWarning);
    column->addLayout(location);
    column->addStretch(1);

    // Picks up a change made in the session's settings while another application was active,
    // without waiting for the next poll. With this as context the connection ends with the panel.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) refreshStatus();
    });
    render();
}

// The coroutine in poll() can still be waiting when the panel goes; the cancelled token makes it
// return before it uses this again.
LoginItemPanel::~LoginItemPanel() { m_polling.cancel(); }

void LoginItemPanel::refreshStatus()
{
    m_status = LoginItem::status();
    render();
}

// Shared path of the two action buttons. Success clears the last error and failure clears the last
// action, so at most one of the two lines is shown. The name serves the texts and the log; the
// operation does the work. An exception not derived from std::exception would pass through.
void LoginItemPanel::run(const QString& name, const std::function<void()>& operation)
{
    try {
        operation();
        m_lastError.reset();
        // registerItem() also returns normally when the user has switched the entry off, so this
        // text states just that nothing was thrown; the status read below tells the rest.
        m_lastAction = name + QStringLiteral("() returned without throwing.");
        if (m_onLog) m_onLog(QStringLiteral("Login item ") + name + QStringLiteral(" succeeded."));
    } catch (const std::exception& error) {
        m_lastError = name + QStringLiteral("() failed: ") + QString::fromUtf8(error.what());
        m_lastAction.reset();
        if (m_onLog) m_onLog(failureLine(name, error));
    }
    // Needed after a failure too, since a failed call may have changed the disk, for instance by
    // removing a link before the write.
    refreshStatus();
}

void LoginItemPanel::render()
{
    // The cast relies on the constructor having made m_dot a Dot.
    static_cast<Dot*>(m_dot)->color = dotColor(m_status, palette());
    m_dot->update();
    m_name->setText(LoginItem::name(m_status));
    const std::optional<QString> explanation = LoginItem::explanation(m_status);
    m_explanation->setText(explanation.value_or(QString()));
    m_explanation->setVisible(explanation.has_value());
    // Register stays available for notFound, where it rewrites the entry for the running program,
    // and for requiresApproval, where registerItem() returns without a change.
    m_register->setEnabled(m_status != LoginItem::Status::enabled);
    m_unregister->setEnabled(m_status != LoginItem::Status::notRegistered);
    m_action->setText(m_lastAction.value_or(QString()));
    m_action->setVisible(m_lastAction.has_value());
    m_error->setText(m_lastError.value_or(QString()));
    m_errorRow->setVisible(m_lastError.has_value());
}

void LoginItemPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A show event can come again without a hide in between; cancelling first leaves at most one
    // loop running. The token must be a new one, as a cancelled one would end poll() at its first
    // check.
    m_polling.cancel();
    m_polling = Platform::CancelToken();
    poll(m_polling);
}

void LoginItemPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_polling.cancel();
}

QCoro::Task<> LoginItemPanel::poll(Platform::CancelToken token)
{
    // Looked up once, while the panel is known to exist. The token is a by-value parameter and
    // lives in the coroutine frame, so it can be tested after the wait even if the panel has been
    // destroyed.
    Platform::Clock* clock = &kitClock(this);
    for (;;) {
        if (token.isCancelled()) co_return;
        // Refreshing before the wait gives a panel that comes on screen the current state at once,
        // with the next read 2 s later.
        refreshStatus();
        co_await Platform::sleepFor(*clock, pollInterval, token);
        if (token.isCancelled()) co_return;  // off screen, or the panel is gone
    }
}

LoginItemToggle::LoginItemToggle(QString title, LoginItemLog onLog, QWidget* parent)
    : QWidget(parent), m_onLog(std::move(onLog)), m_status(LoginItem::status())
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_switch = new QCheckBox(title, this);
    column->addWidget(m_switch);
    // clicked is not emitted by setChecked(), so render() can correct the switch without calling
    // apply() again. Connecting toggled instead would loop back.
    connect(m_switch, &QCheckBox::clicked, this, &LoginItemToggle::apply);

    m_hint = new QWidget(this);
    auto* hint = new QHBoxLayout(m_hint);
    hint->setContentsMargins(0, 0, 0, 0);
    hint->setSpacing(6);
    hint->addWidget(caption(tr("Turned off in your session's startup settings."), m_hint));
    auto* open = new QPushButton(tr("Open…"), m_hint);
    open->setFlat(true);
    open->setCursor(Qt::PointingHandCursor);
    QPalette linkPalette = open->palette();
    linkPalette.setColor(QPalette::ButtonText, linkPalette.color(QPalette::Link));
    open->setPalette(linkPalette);
    connect(open, &QPushButton::clicked, this, [] { LoginItem::openSystemSettings(); });
    hint->addWidget(open);
    hint->addStretch(1);
    column->addWidget(m_hint);

    m_error = caption(QString(), this, false);
    setColour(m_error, orange);
    column->addWidget(m_error);

    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) refreshStatus();
    });
    render();
}

// Leaves m_errorText alone: a failure stays on screen through later refreshes until an apply()
// succeeds or brings a new error.
void LoginItemToggle::refreshStatus()
{
    m_status = LoginItem::status();
    render();
}

void LoginItemToggle::apply(bool on)
{
    const QString name = on ? QStringLiteral("register") : QStringLiteral("unregister");
    try {
        on ? LoginItem::registerItem() : LoginItem::unregisterItem();
        m_errorText.reset();
        if (m_onLog) m_onLog(QStringLiteral("Login item ") + (on ? "registered" : "unregistered") + QStringLiteral("."));
    } catch (const std::exception& error) {
        m_errorText = QString::fromUtf8(error.what());
        if (m_onLog) m_onLog(failureLine(name, error));
    }
    // The switch then shows the real outcome, not the position the user asked for.
    refreshStatus();
}

void LoginItemToggle::render()
{
    // An entry that is switched off or whose program is gone shows as unchecked, so the next click
    // asks to register, not to unregister.
    m_switch->setChecked(m_status == LoginItem::Status::enabled);
    m_hint->setVisible(m_status == LoginItem::Status::requiresApproval);
    m_error->setText(m_errorText.value_or(QString()));
    m_error->setVisible(m_errorText.has_value());
}

void LoginItemToggle::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The toggle does not poll; a change made while it was hidden is picked up here.
    refreshStatus();
}

} // namespace KivoUIKit
