/*
 * Shows the bound path and changes it through the chooser. A choice goes through chosen() into the
 * binding, and refresh() then reads it back to set the label, tool tip and Reveal button. The
 * uncut text stays in m_fullText, from which elide() makes the label's text anew at every refresh
 * and resize.
 */
#include "KivoUIKit/FolderPickerWithReveal.h"
#include "KivoUIKit/PlainText.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace KivoUIKit {

FolderPickerWithReveal::FolderPickerWithReveal(QString label, PathBinding path,
                                               std::function<void(const QString&)> reveal, QWidget* parent)
    : QWidget(parent), m_binding(std::move(path)), m_revealAction(std::move(reveal))
{
    chooser = [](QWidget* parent, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, QString(), start, QFileDialog::ShowDirsOnly);
    };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* caption = new QLabel(label, this);
    caption->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(caption);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_path = new QLabel(this);
    m_path->setTextFormat(Qt::PlainText);  // a folder's name is no markup
    m_path->setMinimumWidth(40);
    // A long path must not set the control's width; the label takes what the buttons leave and the
    // text is cut to fit.
    m_path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_choose = new QPushButton(QStringLiteral("Choose…"), this);
    m_reveal = new QPushButton(QStringLiteral("Reveal"), this);
    row->addWidget(m_path, 1);
    row->addWidget(m_choose);
    row->addWidget(m_reveal);
    column->addLayout(row);
    // The chooser is looked up at the click, so one put in after construction is used.
    connect(m_choose, &QPushButton::clicked, this, [this] { chosen(chooser(this, m_binding.get())); });
    connect(m_reveal, &QPushButton::clicked, this, [this] {
        // Read again at the click, since the bound value may have changed without a refresh().
        const QString folder = m_binding.get();
        if (!folder.isEmpty() && m_revealAction) m_revealAction(folder);
    });
    refresh();
}

void FolderPickerWithReveal::chosen(const QString& folder)
{
    if (folder.isEmpty()) return;
    // Cleaning turns "/a/b/" into "/a/b". The set comes before refresh(), which shows what the
    // binding then returns rather than the folder passed in.
    m_binding.set(QDir::cleanPath(folder));
    refresh();
}

void FolderPickerWithReveal::refresh()
{
    const QString folder = m_binding.get();
    m_fullText = folder.isEmpty() ? QStringLiteral("—") : folder;
    // Takes the folder itself, not m_fullText, so the dash for an empty path does not become a
    // tool tip.
    m_path->setToolTip(plainToolTip(folder));
    m_reveal->setEnabled(!folder.isEmpty());
    elide();
}

void FolderPickerWithReveal::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    elide();
}

void FolderPickerWithReveal::elide()
{
    // Cutting the full text rather than the label's current text lets the path grow back when the
    // row widens. The floor of 40 matches the label's minimum width.
    m_path->setText(m_path->fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, qMax(m_path->width(), 40)));
}

} // namespace KivoUIKit
