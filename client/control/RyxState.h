#pragma once

#include <QState>
#include <QString>

// A named state of a state machine that logs its entry.
class RyxState : public QState
{
    Q_OBJECT
public:
    // warning: the entry is logged as a warning instead of as information.
    explicit RyxState(const QString &name, QState *parent = nullptr, bool warning = false);

    QString name() const { return m_name; }

protected:
    void onEntry(QEvent *event) override;

private:
    const QString m_name;
    const bool m_warning;
};
