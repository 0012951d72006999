#pragma once

#include <QList>
#include <QObject>
#include <QSize>

// The client window's fixed size and the process-wide screen rotation.
class ScreenInfo
{
    Q_GADGET
public:
    enum Rotation { Horizontal = 0, Vertical = 1 };
    Q_ENUM(Rotation)

    static QSize getWindowSizeInPoints() { return QSize(428, 926); }
    static Rotation currentRotation();
    static void setCurrentRotation(Rotation rotation);
    static QList<Rotation> allRotations() { return {Horizontal, Vertical}; }
};
