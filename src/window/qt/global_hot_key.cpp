/*
 * Grabs one key on the X11 root window so that its presses reach this program whichever window has
 * the focus. The constructor finds the key's keycode, grabs it under any modifiers, and installs
 * itself as a native event filter only when the grab succeeds. nativeEventFilter then calls the
 * callback for each press, and the destructor releases the grab.
 */
#include "window/qt/global_hot_key.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>

namespace sparvane::qt {

namespace {

// Scans the server's keyboard mapping from the lowest keycode up and returns the first keycode
// that has keysym in any column; it returns 0 when no keycode has it or the request fails.
uint8_t KeycodeOf(xcb_connection_t* c, uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
  if (!reply) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  const int per = reply->keysyms_per_keycode;
  uint8_t found = 0;
  for (int k = 0; k < count && !found; ++k) {
    for (int i = 0; i < per; ++i) {
      if (syms[k * per + i] == keysym) {
        found = static_cast<uint8_t>(setup->min_keycode + k);
        break;
      }
    }
  }
  std::free(reply);
  return found;
}

}  // namespace

GlobalHotKey::GlobalHotKey(uint32_t keysym, std::function<void()> pressed)
    : pressed_(std::move(pressed)) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  // The offscreen platform offers the interface without a connection.
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* c = x11->connection();
  const uint8_t keycode = KeycodeOf(c, keysym);
  if (keycode == 0) return;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (!screen) return;
  // Asynchronous modes keep the keyboard from freezing while the grab is active; the checked
  // request lets any error be read just below.
  xcb_void_cookie_t cookie = xcb_grab_key_checked(c, 1, screen->root, XCB_MOD_MASK_ANY, keycode,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  // Another program may hold the key already: then the shortcut alone serves.
  if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
    std::free(error);
    return;
  }
  // These are stored only after a successful grab, so on every failed path Grabbed and the
  // destructor see a zero keycode.
  connection_ = c;
  root_ = screen->root;
  keycode_ = keycode;
  QCoreApplication::instance()->installNativeEventFilter(this);
}

GlobalHotKey::~GlobalHotKey() {
  if (!Grabbed()) return;
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
  xcb_ungrab_key(connection_, keycode_, root_, XCB_MOD_MASK_ANY);
  xcb_flush(connection_);
}

bool GlobalHotKey::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks events sent by other clients, and masking it lets those key presses count
  // too.
  if ((event->response_type & 0x7F) != XCB_KEY_PRESS) return false;
  const auto* key = static_cast<const xcb_key_press_event_t*>(message);
  if (key->detail != keycode_ || key->event != root_) return false;
  pressed_();
  return true;
}

}  // namespace sparvane::qt
