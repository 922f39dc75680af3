#pragma once
// A segmented control of capsule tabs on a capsule track. A separate capsule, the indicator,
// sits behind the selected tab and slides to a newly chosen tab (a critically damped spring of
// 0.25 s on the kit clock) before the caller's selection is written; the selection is written
// once the slide is complete, so two quick taps write once, the second value. With reduce
// motion the indicator jumps and the selection is written at once. Each tab shows a title, an
// optional symbol and an optional busy spinner whose room is kept while it is off (screen readers
// find the spinner as "Busy" inside its tab). Three sizes, three colour styles. Generic over the
// tab value (any type with ==). GUI thread only.

#include "KivoUIKit/Binding.h"
#include "Platform/CancelToken.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace KivoUIKit {

enum class PillTabsSize { small, medium, regular };
enum class PillTabsStyle { accent, neutral, raised };

template <typename T>
struct PillTab {
    PillTab(QString title, T value, std::optional<QString> systemImage = std::nullopt,
            std::optional<bool> busy = std::nullopt)
        : value(std::move(value)), title(std::move(title)), systemImage(std::move(systemImage)), busy(busy)
    {
    }
    const T& id() const { return value; }

    T value;
    QString title;                        // shown verbatim
    std::optional<QString> systemImage;   // symbol before the title
    std::optional<bool> busy;             // absent: no spinner and no room for one
};

// The value-free part of the control: tabs are known by a key the typed front end hands out.
class PillTabsView : public QWidget {
    Q_OBJECT
public:
    struct Tab {
        int key;
        QString title;
        std::optional<QString> systemImage;
        std::optional<bool> busy;
    };

    PillTabsView(PillTabsSize size, PillTabsStyle style, QWidget* parent);
    ~PillTabsView() override;

    PillTabsSize pillSize() const { return m_size; }
    PillTabsStyle pillStyle() const { return m_style; }
    // The key the indicator is on or moving to, ahead of the selection during a slide.
    std::optional<int> shownKey() const { return m_shown; }
    // Where the indicator is drawn now; none when it is not drawn.
    std::optional<QRectF> indicatorRect() const;
    bool isSliding() const { return m_slideStartMs >= 0; }
    QAbstractButton* buttonForKey(int key) const;
    QList<QAbstractButton*> buttons() const;
    // What a tap on the tab with `key` does.
    void choose(int key);

    QSize sizeHint() const override;

protected:
    void setKeyedTabs(const QList<Tab>& tabs);
    // The committed selection as a key, and writing it.
    virtual int selectionKey() const = 0;
    virtual void commitKey(int key) = 0;
    // The caller changed the selection elsewhere: move the indicator there.
    void followSelection();

    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<int> displayedKey() const;
    void moveIndicator(int key, std::optional<int> commitWhenDone);
    void commit(int key);
    void syncChecks();
    QCoro::Task<> slide(Platform::CancelToken token, std::optional<int> commitWhenDone);

    PillTabsSize m_size;
    PillTabsStyle m_style;
    QList<Tab> m_tabs;
    QHash<int, QAbstractButton*> m_buttons;
    QHash<int, QRect> m_frames;  // last measured frame per key; never pruned
    std::optional<int> m_shown;
    QRectF m_slideFrom;
    qint64 m_slideStartMs = -1;
    Platform::CancelToken m_slide = Platform::CancelToken::none();
};

template <typename T>
class PillTabs : public PillTabsView {
public:
    PillTabs(Binding<T> selection, QList<PillTab<T>> tabs, PillTabsSize size = PillTabsSize::medium,
             PillTabsStyle style = PillTabsStyle::accent, QWidget* parent = nullptr)
        : PillTabsView(size, style, parent), m_selection(std::move(selection))
    {
        setTabs(std::move(tabs));
    }

    // One tab per case, in the order given, titled by `title`.
    static PillTabs* fromCases(Binding<T> selection, const QList<T>& cases, const std::function<QString(const T&)>& title,
                               PillTabsSize size = PillTabsSize::medium, PillTabsStyle style = PillTabsStyle::accent,
                               QWidget* parent = nullptr)
    {
        QList<PillTab<T>> tabs;
        for (const T& c : cases) tabs.append(PillTab<T>(title(c), c));
        return new PillTabs(std::move(selection), std::move(tabs), size, style, parent);
    }

    void setTabs(QList<PillTab<T>> tabs)
    {
        QList<Tab> keyed;
        for (const PillTab<T>& tab : tabs) keyed.append(Tab{keyFor(tab.value), tab.title, tab.systemImage, tab.busy});
        m_tabs = std::move(tabs);
        setKeyedTabs(keyed);
    }
    const QList<PillTab<T>>& tabs() const { return m_tabs; }
    // Call after changing the bound value elsewhere.
    void selectionChanged() { followSelection(); }
    std::optional<T> shownValue() const
    {
        const auto key = shownKey();
        return key ? std::optional<T>(m_values[size_t(*key)]) : std::nullopt;
    }
    QAbstractButton* buttonFor(const T& value) const { return buttonForKey(keyFor(value)); }
    void tap(const T& value) { choose(keyFor(value)); }

protected:
    int selectionKey() const override { return keyFor(m_selection.get()); }
    void commitKey(int key) override { m_selection.set(m_values[size_t(key)]); }

private:
    int keyFor(const T& value) const
    {
        for (size_t i = 0; i < m_values.size(); ++i) {
            if (m_values[i] == value) return int(i);
        }
        m_values.push_back(value);
        return int(m_values.size() - 1);
    }

    Binding<T> m_selection;
    QList<PillTab<T>> m_tabs;
    mutable std::vector<T> m_values;  // every value seen, so keys stay stable
};

} // namespace KivoUIKit
