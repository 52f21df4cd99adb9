#pragma once
// The course of one file drag over the window, apart from the toolkit: the
// toolkit reports motion, leave, drop and the arrival of the dragged paths;
// this turns them into enter / over / drop / leave with the paths. Two
// quirks are handled here: the paths arrive only after they are asked for,
// so "enter" waits for them; and the toolkit sends "leave" right before a
// drop, so a leave only counts once the same turn has brought no drop.

#include "platform/shell.h"

#include <functional>
#include <string>
#include <vector>

namespace quillmere::platform {

// Tells the page of one drag event: "quillmere://drag-enter" (-over,
// -drop, -leave) with {type, paths, position: {x, y}}. Other kinds are not
// drag events and send nothing.
void emit_drag_event(EventSink& events, WindowEvent const& event);

class DragTracker {
public:
    using Report = std::function<void(WindowEventKind kind, std::vector<std::string> const& paths, double x, double y)>;
    explicit DragTracker(Report report) : m_report(std::move(report)) {}

    // Files move over the window. Answers true when the paths must be
    // asked for now (the first motion of a drag).
    bool motion(double x, double y);
    // The toolkit says the drag left. Answers true when `settle_leave` must
    // run once the current turn is over.
    bool leave();
    // Runs after the turn in which `leave` was reported.
    void settle_leave();
    // Files are dropped. Answers true: the paths must be asked for.
    bool drop(double x, double y);
    // The paths asked for have arrived. Answers true when they finish a drop
    // (the toolkit must then be told the drop is done).
    bool paths_arrived(std::vector<std::string> paths);
    // Whether paths are expected (otherwise they belong to someone else).
    bool expecting_paths() const { return m_phase == Phase::Entering || m_phase == Phase::Dropping; }

private:
    enum class Phase { None, Entering, Inside, Dropping };
    Report m_report;
    Phase m_phase { Phase::None };
    std::vector<std::string> m_paths;
    double m_x { 0 };
    double m_y { 0 };
};

}
