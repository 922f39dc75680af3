/*
 * Builds the contents of three dialogs as plain widgets and reports the user's answer through a
 * callback handed to each constructor. The file-local helpers lay out the text column, the button
 * row and the key shortcuts, and each constructor adds its own controls to them. Button clicks and
 * keys lead to one finishing function per view, whose shared flag lets just the first answer
 * through. None of the views closes or deletes itself; that is left to whoever receives the
 * callback.
 */
#include "KivoPtpCamera/Panel/DialogPanelViews.h"

#include "KivoPTPUIKit/SmallWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace KivoPtpCamera {

namespace {

// Installs the layout on the view and returns it, so callers append their field or buttons below
// the text. A title that is present but empty still produces a heading; only nullopt leaves it
// out.
QVBoxLayout* dialogColumn(QWidget* view, const std::optional<QString>& title, const QString& message, bool secondary)
{
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    if (title) {
        auto* heading = new QLabel(*title, view);
        heading->setTextFormat(Qt::PlainText);
        QFont font = heading->font();
        font.setBold(true);
        heading->setFont(font);
        heading->setWordWrap(true);
        column->addWidget(heading);
    }
    // A host's title and message name cameras, presets and files: never read as markup.
    auto* text = new QLabel(message, view);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    if (secondary) {
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, KivoPTPUIKit::secondaryTextColor(view->palette()));
        text->setPalette(palette);
    }
    column->addWidget(text);
    return column;
}

// The leading stretch takes up the spare width, which keeps buttons added later at the right edge.
QHBoxLayout* buttonRow(QVBoxLayout* column)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    column->addLayout(row);
    return row;
}

// Each key gets its own shortcut and its own copy of the action, so state that must be common to
// all keys has to be held by pointer.
void onKeys(QWidget* view, std::initializer_list<int> keys, std::function<void()> action)
{
    for (int key : keys) {
        auto* shortcut = new QShortcut(QKeySequence(key), view);
        // Limits the keys to when focus is in this view or its children; the default context would
        // react across the whole window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, view, action);
    }
}

} // namespace

MessagePanelView::MessagePanelView(QString title, QString message, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent)
{
    auto* column = dialogColumn(this, title, message, true);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setDefault(true);
    buttonRow(column)->addWidget(m_ok);
    // The flag sits behind a shared_ptr because the lambda is copied into the click connection and
    // each shortcut; a plain bool would be separate in every copy. It is set before the callback
    // runs, so a re-entrant second answer is dropped too.
    auto dismiss = [onDismiss, done = std::make_shared<bool>(false)] {
        if (*done) return;
        *done = true;
        if (onDismiss) onDismiss();
    };
    connect(m_ok, &QPushButton::clicked, this, dismiss);
    // Bound explicitly because a default button answers Return by itself only inside a QDialog.
    onKeys(this, {Qt::Key_Return, Qt::Key_Enter}, dismiss);
}

ConfirmPanelView::ConfirmPanelView(std::optional<QString> title, QString message, QString confirmTitle,
                                   bool isDestructive, std::function<void(bool)> onFinish, QWidget* parent)
    : QWidget(parent)
{
    auto* column = dialogColumn(this, title, message, false);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_confirm = new QPushButton(confirmTitle, this);
    m_confirm->setDefault(true);
    if (isDestructive) m_confirm->setStyleSheet(QStringLiteral("QPushButton { color: #d70015; }"));
    auto* row = buttonRow(column);
    row->addWidget(m_cancel);
    row->addWidget(m_confirm);
    auto finish = [onFinish, done = std::make_shared<bool>(false)](bool result) {
        if (*done) return;
        *done = true;
        if (onFinish) onFinish(result);
    };
    connect(m_cancel, &QPushButton::clicked, this, [finish] { finish(false); });
    connect(m_confirm, &QPushButton::clicked, this, [finish] { finish(true); });
    onKeys(this, {Qt::Key_Escape}, [finish] { finish(false); });
    onKeys(this, {Qt::Key_Return, Qt::Key_Enter}, [finish] { finish(true); });
}

// Moves two indexes inwards: "\t My set " has size 9, start stops at 2 and end at 8, giving "My
// set". For all-blank text start meets end and the result is empty.
QString TextPromptPanelView::trimmed(const QString& text)
{
    qsizetype start = 0, end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

TextPromptPanelView::TextPromptPanelView(std::optional<QString> title, QString message, QString defaultValue,
                                         QString confirmTitle, std::function<void(std::optional<QString>)> onFinish,
                                         QWidget* parent)
    : QWidget(parent)
{
    auto done = std::make_shared<bool>(false);
    m_onFinish = [onFinish, done](std::optional<QString> result) {
        if (*done) return;
        *done = true;
        if (onFinish) onFinish(std::move(result));
    };
    auto* column = dialogColumn(this, title, message, true);
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(QStringLiteral("Name"));
    m_field->setText(defaultValue);
    column->addWidget(m_field);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_confirm = new QPushButton(confirmTitle, this);
    m_confirm->setDefault(true);
    auto* row = buttonRow(column);
    row->addWidget(m_cancel);
    row->addWidget(m_confirm);
    // Needs m_confirm and m_field to exist already. The direct call below covers the default
    // value, which was set before textChanged was connected.
    const auto refresh = [this] { m_confirm->setEnabled(!trimmed(m_field->text()).isEmpty()); };
    connect(m_field, &QLineEdit::textChanged, this, refresh);
    refresh();
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_onFinish(std::nullopt); });
    connect(m_confirm, &QPushButton::clicked, this, &TextPromptPanelView::submit);
    connect(m_field, &QLineEdit::returnPressed, this, &TextPromptPanelView::submit);
    onKeys(this, {Qt::Key_Escape}, [this] { m_onFinish(std::nullopt); });
    // Focus given to the view as a whole lands in the field, and the selected default is replaced
    // by the first typed character.
    setFocusProxy(m_field);
    m_field->setFocus();
    m_field->selectAll();
}

// Return in the field arrives here even while the confirm button is disabled, hence the repeated
// empty check; the prompt then stays open for an answer.
void TextPromptPanelView::submit()
{
    const QString text = trimmed(m_field->text());
    if (text.isEmpty()) return;
    m_onFinish(text);
}

} // namespace KivoPtpCamera
