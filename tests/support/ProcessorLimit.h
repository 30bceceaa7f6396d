// Narrows the processors the calling thread may use, as a taskset or a container's cpuset does, for
// as long as the object lives.
#pragma once

#include <sched.h>

class ProcessorLimit
{
public:
    /** Keeps the first @p count processors of those the thread may use now; ok() says whether it did. */
    explicit ProcessorLimit(int count)
    {
        CPU_ZERO(&m_allowed);
        if (sched_getaffinity(0, sizeof(m_allowed), &m_allowed) != 0 || CPU_COUNT(&m_allowed) < count)
            return;
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
            if (CPU_ISSET(cpu, &m_allowed)) {
                CPU_SET(cpu, &fewer);
                ++taken;
            }
        }
        m_narrowed = sched_setaffinity(0, sizeof(fewer), &fewer) == 0;
    }
    ~ProcessorLimit()
    {
        if (m_narrowed)
            sched_setaffinity(0, sizeof(m_allowed), &m_allowed);
    }
    ProcessorLimit(const ProcessorLimit &) = delete;
    ProcessorLimit &operator=(const ProcessorLimit &) = delete;

    [[nodiscard]] bool ok() const { return m_narrowed; }

private:
    cpu_set_t m_allowed;
    bool m_narrowed = false;
};
