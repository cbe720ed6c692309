#include "platform/gtk/main_thread_gtk.h"

#include <glib.h>

namespace platform::gtk {

void GtkMainThread::post(std::function<void()> work) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(work));
    if (!m_scheduled) {
        m_scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &GtkMainThread::drain, this, nullptr);
    }
}

// Runs what was queued when it started, then yields to the loop; later work waits for the next round.
int GtkMainThread::drain(void* data) {
    auto* self = static_cast<GtkMainThread*>(data);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(self->m_mutex);
        batch.swap(self->m_queue);
    }
    for (auto& work : batch)
        work();
    std::lock_guard lock(self->m_mutex);
    if (self->m_queue.empty()) {
        self->m_scheduled = false;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

} // namespace platform::gtk
