#include "XlibLock.h"

std::mutex &XlibLock::mutex()
{
    static std::mutex lock;
    return lock;
}
