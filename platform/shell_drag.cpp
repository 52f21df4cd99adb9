/*
 * Turns toolkit callbacks into drag reports through a small state machine, and separately sends a
 * drag event to the page as JSON. The first motion or a drop asks for the paths and leaves the
 * tracker waiting, and their arrival completes the enter or the drop. The caller must act on each
 * true answer, since the next step depends on it.
 */
#include "platform/shell_drag.h"

namespace quillmere::platform {

void emit_drag_event(EventSink& events, WindowEvent const& event)
{
    char const* name = nullptr;
    char const* type = nullptr;
    switch (event.kind) {
    case WindowEventKind::DragEnter: name = "quillmere://drag-enter"; type = "enter"; break;
    case WindowEventKind::DragOver: name = "quillmere://drag-over"; type = "over"; break;
    case WindowEventKind::DragDrop: name = "quillmere://drag-drop"; type = "drop"; break;
    case WindowEventKind::DragLeave: name = "quillmere://drag-leave"; type = "leave"; break;
    default: return;
    }
    events.emit(name, Json { { "type", type }, { "paths", event.paths },
                             { "position", { { "x", event.x }, { "y", event.y } } } });
}

bool DragTracker::motion(double x, double y)
{
    m_x = x;
    m_y = y;
    switch (m_phase) {
    case Phase::None:
        m_phase = Phase::Entering;
        return true;
    case Phase::Inside:
        m_report(WindowEventKind::DragOver, m_paths, m_x, m_y);
        return false;
    // Only the position is updated while waiting, so motions at (10, 20) and (11, 21) lead to an
    // enter at (11, 21).
    case Phase::Entering:
    case Phase::Dropping:
        return false;
    }
    return false;
}

bool DragTracker::leave() { return m_phase == Phase::Entering || m_phase == Phase::Inside; }

void DragTracker::settle_leave()
{
    if (m_phase != Phase::Entering && m_phase != Phase::Inside)
        return; // a drop came in the same turn, or the drag is already over
    // Remembered before the phase is reset, because the reset comes ahead of the report.
    bool entered = m_phase == Phase::Inside;
    m_phase = Phase::None;
    m_paths.clear();
    if (entered) // a drag that left before its paths came was never reported
        m_report(WindowEventKind::DragLeave, {}, m_x, m_y);
}

bool DragTracker::drop(double x, double y)
{
    m_x = x;
    m_y = y;
    // Overrides any phase, so a pending settle_leave finds Dropping and does nothing.
    m_phase = Phase::Dropping;
    return true;
}

bool DragTracker::paths_arrived(std::vector<std::string> paths)
{
    if (m_phase == Phase::Entering) {
        m_phase = Phase::Inside;
        m_paths = std::move(paths);
        m_report(WindowEventKind::DragEnter, m_paths, m_x, m_y);
        return false;
    }
    if (m_phase == Phase::Dropping) {
        m_phase = Phase::None;
        m_paths.clear();
        // Reports the newly arrived paths, not those kept from the enter.
        m_report(WindowEventKind::DragDrop, paths, m_x, m_y);
        return true;
    }
    return false;
}

}
