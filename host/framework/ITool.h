#pragma once
// A map tool: a command that, once chosen, receives the mouse and keyboard
// events of the map in device coordinates until another tool is chosen.

#include "host/framework/HostObject.h"
#include "host/map/IScreenDisplay.h"
#include "host/map/MouseCursor.h"

namespace host {

// Mouse buttons and shift keys (host codes; combine with |).
inline constexpr int kLeftButton = 1;
inline constexpr int kRightButton = 2;
inline constexpr int kMiddleButton = 4;
inline constexpr int kShiftKey = 1;
inline constexpr int kCtrlKey = 2;
inline constexpr int kAltKey = 4;

class ITool : public virtual HostObject {
public:
    [[nodiscard]] virtual MouseCursor Cursor() = 0;
    virtual void OnMouseDown(int button, int shift, int x, int y) = 0;
    virtual void OnMouseMove(int button, int shift, int x, int y) = 0;
    virtual void OnMouseUp(int button, int shift, int x, int y) = 0;
    virtual void OnDblClick() = 0;
    virtual void OnKeyDown(int keyCode, int shift) = 0;
    virtual void OnKeyUp(int keyCode, int shift) = 0;
    // true: handled, the host shows no context menu.
    [[nodiscard]] virtual bool OnContextMenu(int x, int y) = 0;
    // The display has been redrawn: whatever the tool drew is gone.
    virtual void Refresh(OleHandle hdc) = 0;
    // false: the tool refuses to give way and stays the active tool.
    [[nodiscard]] virtual bool Deactivate() = 0;
};

}  // namespace host
