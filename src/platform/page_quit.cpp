/*
 * The timer and the page's answer both lead to finish, which lets only the first one through.
 */
#include "platform/page_quit.h"

namespace platform {

void PageQuit::request(int status) {
    if (m_status)
        return;
    m_status = status;
    // The timer is set before the page is asked, since ask_page may answer at once.
    m_steps.after(m_wait, [this] { finish(); });
    m_steps.ask_page([this] { finish(); });
}

void PageQuit::finish() {
    if (m_ended)
        return;
    m_ended = true;
    m_steps.end(*m_status);
}

} // namespace platform
