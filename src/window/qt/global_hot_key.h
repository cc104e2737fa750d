// A key that works while another window has the focus: on X11 a passive grab
// on the root window; elsewhere (Wayland, offscreen) nothing, and the window's
// application shortcut is all there is.
#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <functional>

struct xcb_connection_t;

namespace sparvane::qt {

class GlobalHotKey : public QAbstractNativeEventFilter {
 public:
  // keysym: the X11 key symbol (F11 is 0xFFC8).
  GlobalHotKey(uint32_t keysym, std::function<void()> pressed);
  ~GlobalHotKey() override;
  GlobalHotKey(const GlobalHotKey&) = delete;
  GlobalHotKey& operator=(const GlobalHotKey&) = delete;

  bool Grabbed() const { return keycode_ != 0; }
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  std::function<void()> pressed_;
  xcb_connection_t* connection_ = nullptr;
  uint32_t root_ = 0;
  uint8_t keycode_ = 0;
};

}  // namespace sparvane::qt
