// Key events: GDK's key values as the engine's key codes.
#include <gdk/gdkkeysyms.h>

#include "src/browser/ui_helpers.h"

namespace cefengine {
namespace {

// Letters of either case map to the uppercase ASCII letter and digits map to the ASCII digit, so
// GDK_KEY_c and GDK_KEY_C both give 'C'. The ranges rely on GDK keyvals being consecutive: F5
// gives 0x70 + 4 = 0x74, and keypad 7 gives 0x60 + 7 = 0x67. Any key not handled gives 0.
int WindowsKeyCode(guint keyval)
{
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z)
        return static_cast<int>(keyval - GDK_KEY_a) + 'A';
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z)
        return static_cast<int>(keyval - GDK_KEY_A) + 'A';
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9)
        return static_cast<int>(keyval - GDK_KEY_0) + '0';
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24)
        return 0x70 + static_cast<int>(keyval - GDK_KEY_F1);
    if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9)
        return 0x60 + static_cast<int>(keyval - GDK_KEY_KP_0);
    switch (keyval) {
        case GDK_KEY_BackSpace: return 0x08;
        case GDK_KEY_Tab:
        case GDK_KEY_ISO_Left_Tab: return 0x09;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter: return 0x0D;
        case GDK_KEY_Shift_L:
        case GDK_KEY_Shift_R: return 0x10;
        case GDK_KEY_Control_L:
        case GDK_KEY_Control_R: return 0x11;
        case GDK_KEY_Alt_L:
        case GDK_KEY_Alt_R: return 0x12;
        case GDK_KEY_Pause: return 0x13;
        case GDK_KEY_Caps_Lock: return 0x14;
        case GDK_KEY_Escape: return 0x1B;
        case GDK_KEY_space: return 0x20;
        case GDK_KEY_Page_Up: return 0x21;
        case GDK_KEY_Page_Down: return 0x22;
        case GDK_KEY_End: return 0x23;
        case GDK_KEY_Home: return 0x24;
        case GDK_KEY_Left: return 0x25;
        case GDK_KEY_Up: return 0x26;
        case GDK_KEY_Right: return 0x27;
        case GDK_KEY_Down: return 0x28;
        case GDK_KEY_Insert: return 0x2D;
        case GDK_KEY_Delete: return 0x2E;
        case GDK_KEY_Super_L: return 0x5B;
        case GDK_KEY_Super_R: return 0x5C;
        case GDK_KEY_Menu: return 0x5D;
        case GDK_KEY_KP_Multiply: return 0x6A;
        case GDK_KEY_KP_Add: return 0x6B;
        case GDK_KEY_KP_Subtract: return 0x6D;
        case GDK_KEY_KP_Decimal: return 0x6E;
        case GDK_KEY_KP_Divide: return 0x6F;
        case GDK_KEY_Num_Lock: return 0x90;
        case GDK_KEY_Scroll_Lock: return 0x91;
        // Each shifted symbol shares the code of its unshifted partner, so ':' and ';' both give
        // 0xBA and only the modifier flags tell them apart.
        case GDK_KEY_semicolon:
        case GDK_KEY_colon: return 0xBA;
        case GDK_KEY_equal:
        case GDK_KEY_plus: return 0xBB;
        case GDK_KEY_comma:
        case GDK_KEY_less: return 0xBC;
        case GDK_KEY_minus:
        case GDK_KEY_underscore: return 0xBD;
        case GDK_KEY_period:
        case GDK_KEY_greater: return 0xBE;
        case GDK_KEY_slash:
        case GDK_KEY_question: return 0xBF;
        case GDK_KEY_grave:
        case GDK_KEY_asciitilde: return 0xC0;
        case GDK_KEY_bracketleft:
        case GDK_KEY_braceleft: return 0xDB;
        case GDK_KEY_backslash:
        case GDK_KEY_bar: return 0xDC;
        case GDK_KEY_bracketright:
        case GDK_KEY_braceright: return 0xDD;
        case GDK_KEY_apostrophe:
        case GDK_KEY_quotedbl: return 0xDE;
        default: return 0;
    }
}

}  // namespace

// Only GDK_KEY_PRESS becomes RAWKEYDOWN, and every other event type becomes KEYUP. No CHAR event
// is built here.
CefKeyEvent MakeKeyEvent(const GdkEventKey* event)
{
    CefKeyEvent ke;
    ke.type = event->type == GDK_KEY_PRESS ? KEYEVENT_RAWKEYDOWN : KEYEVENT_KEYUP;
    uint32 mods = 0;
    if (event->state & GDK_SHIFT_MASK)
        mods |= EVENTFLAG_SHIFT_DOWN;
    if (event->state & GDK_CONTROL_MASK)
        mods |= EVENTFLAG_CONTROL_DOWN;
    // Mod1 is read as Alt and Mod2 as Num Lock.
    if (event->state & GDK_MOD1_MASK)
        mods |= EVENTFLAG_ALT_DOWN;
    if (event->state & GDK_LOCK_MASK)
        mods |= EVENTFLAG_CAPS_LOCK_ON;
    if (event->state & GDK_MOD2_MASK)
        mods |= EVENTFLAG_NUM_LOCK_ON;
    if (event->state & GDK_BUTTON1_MASK)
        mods |= EVENTFLAG_LEFT_MOUSE_BUTTON;
    if (event->state & GDK_BUTTON2_MASK)
        mods |= EVENTFLAG_MIDDLE_MOUSE_BUTTON;
    if (event->state & GDK_BUTTON3_MASK)
        mods |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
    // The keyvals from KP_Space through KP_9 include the keypad keys, so KP_Enter and KP_7 both
    // set the keypad flag.
    if (event->keyval >= GDK_KEY_KP_Space && event->keyval <= GDK_KEY_KP_9)
        mods |= EVENTFLAG_IS_KEY_PAD;
    ke.modifiers = mods;
    ke.windows_key_code = WindowsKeyCode(event->keyval);
    ke.native_key_code = event->hardware_keycode;
    // gdk_keyval_to_unicode gives 0 for keys with no character, such as the arrows. Characters
    // above 0xFFFF do not fit in one char16, so they become 0 as well.
    gunichar c = gdk_keyval_to_unicode(event->keyval);
    ke.character = c < 0x10000 ? static_cast<char16>(c) : 0;
    // The unmodified character copies the same value, so Shift+a reports 'A' in both fields.
    ke.unmodified_character = ke.character;
    return ke;
}

}  // namespace cefengine
