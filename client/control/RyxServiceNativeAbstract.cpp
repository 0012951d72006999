/*
 * Default start-up step, which leaves the platform's work to restartService().
 */
#include "RyxServiceNativeAbstract.h"

#include <QDebug>

void RyxServiceNativeAbstract::init()
{
    qInfo() << "RyxServiceNativeAbstract :: init()";
    restartService();
}
