/*
 * Keeps the rotation in one atomic, so threads can read and set it without a lock.
 */
#include "ScreenInfo.h"

#include <atomic>

namespace {

std::atomic<ScreenInfo::Rotation> s_rotation{ScreenInfo::Vertical};

} // namespace

ScreenInfo::Rotation ScreenInfo::currentRotation()
{
    return s_rotation.load();
}

void ScreenInfo::setCurrentRotation(Rotation rotation)
{
    s_rotation.store(rotation);
}
