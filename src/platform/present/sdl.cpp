// The SDL2 presenter: the screen's Canvas in a window, scaled by a whole
// factor, with the keyboard mapped to the handset's keys.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/present/present.h"
#include "platform/sys/utf8.h"
#include "platform/ui/screen.h"

namespace {

struct SdlPresenter {
  bool installed = false;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  Canvas canvas;
  uint32_t wake_event = 0;
  std::atomic<bool> wake_queued{false};  // a wake event waits in SDL's queue
  // The screen is looked at once per display refresh at most, and shown
  // only when its picture changed (or the window needs it again).
  uint32_t frame_ms = 16;
  uint32_t next_frame = 0;  // SDL ticks
  std::vector<Color> shown;
  bool force = true;
};

SdlPresenter g_sdl;

constexpr int kDefaultRefreshHz = 60;

void Present() {
  RenderScreen(g_sdl.canvas);
  const Image& image = g_sdl.canvas.image;
  if (!g_sdl.force && image.pixels == g_sdl.shown) return;
  g_sdl.force = false;
  g_sdl.shown = image.pixels;
  SDL_UpdateTexture(g_sdl.texture, nullptr, image.pixels.data(), image.width * 4);
  SDL_RenderClear(g_sdl.renderer);
  SDL_RenderCopy(g_sdl.renderer, g_sdl.texture, nullptr, nullptr);
  SDL_RenderPresent(g_sdl.renderer);
}

uint32_t FrameMs() {
  SDL_DisplayMode mode;
  int hz = kDefaultRefreshHz;
  if (SDL_GetWindowDisplayMode(g_sdl.window, &mode) == 0 && mode.refresh_rate > 0) {
    hz = mode.refresh_rate;
  }
  return static_cast<uint32_t>(std::max(1, 1000 / hz));
}

int KeyForSym(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return kKeyAction;
    case SDLK_BACKSPACE:
    case SDLK_ESCAPE:
      return kKeyBack;
    case SDLK_F1:
      return kKeySoft1;
    case SDLK_F2:
      return kKeySoft2;
    case SDLK_LEFT:
      return kKeyLeft;
    case SDLK_RIGHT:
      return kKeyRight;
    case SDLK_UP:
      return kKeyUp;
    case SDLK_DOWN:
      return kKeyDown;
    default:
      return -1;
  }
}

// Typed characters: the keypad's characters are key presses, the rest is text.
void HandleText(const char* utf8) {
  std::u16string text = Utf8ToUtf16(utf8);
  std::u16string pending;
  for (char16_t c : text) {
    int key = HandsetKeyForChar(c);
    if (key < 0) {
      pending += c;
      continue;
    }
    if (!pending.empty()) TypeText(pending);
    pending.clear();
    PressKey(key);
  }
  if (!pending.empty()) TypeText(pending);
}

void HandleEvent(const SDL_Event& event) {
  if (event.type == g_sdl.wake_event) {
    g_sdl.wake_queued = false;
    return;
  }
  switch (event.type) {
    case SDL_QUIT:
      PostQuit(0);
      break;
    case SDL_KEYDOWN: {
      int key = KeyForSym(event.key.keysym.sym);
      if (key >= 0) PressKey(key);
      break;
    }
    case SDL_TEXTINPUT:
      HandleText(event.text.text);
      break;
    case SDL_WINDOWEVENT:
      g_sdl.force = true;  // shown again, moved or resized: present anew
      break;
    default:
      break;
  }
}

// The loop's turn for the presenter: the screen is shown when a display
// refresh has passed since it was last looked at; otherwise the wait ends
// by the next refresh, so that what changed meanwhile is shown then.
void Wait(int max_wait_ms) {
  uint32_t now = SDL_GetTicks();
  int wait = max_wait_ms;
  if (static_cast<int32_t>(now - g_sdl.next_frame) >= 0) {
    Present();
    g_sdl.next_frame = now + g_sdl.frame_ms;
  } else {
    int until_frame = static_cast<int>(g_sdl.next_frame - now);
    wait = wait < 0 ? until_frame : std::min(wait, until_frame);
  }
  SDL_Event event;
  int got = wait < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, wait);
  if (!got) return;
  HandleEvent(event);
  while (SDL_PollEvent(&event)) HandleEvent(event);
}

// A wait on the UI thread sees the queue before it starts, so only other
// threads wake it, and one wake event waiting in SDL's queue is enough (the
// flag is cleared when the wait takes it out).
void Wake() {
  if (IsUiThread() || g_sdl.wake_queued.exchange(true)) return;
  SDL_Event event;
  SDL_zero(event);
  event.type = g_sdl.wake_event;
  if (SDL_PushEvent(&event) != 1) g_sdl.wake_queued = false;
}

void SetIcon(const Image& icon) {
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceWithFormat(0, icon.width, icon.height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!surface) return;
  SDL_LockSurface(surface);
  for (int y = 0; y < icon.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) +
                                            ptrdiff_t(y) * surface->pitch);
    for (int x = 0; x < icon.width; ++x) {
      Color c = GetPixel(icon, x, y);
      row[x] = c == kMaskGreen ? 0 : (0xFF000000u | c);
    }
  }
  SDL_UnlockSurface(surface);
  SDL_SetWindowIcon(g_sdl.window, surface);
  SDL_FreeSurface(surface);
}

// The largest whole factor that keeps the window within 90% of the display.
int AutomaticScale(int width, int height) {
  SDL_Rect bounds;
  if (width <= 0 || height <= 0 || SDL_GetDisplayUsableBounds(0, &bounds) != 0) return 2;
  int scale = std::min(bounds.w * 9 / 10 / width, bounds.h * 9 / 10 / height);
  return std::clamp(scale, 1, 8);
}

}  // namespace

bool SdlDisplayAvailable() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return false;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  bool ok = SDL_GetNumVideoDisplays() > 0;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return ok;
}

bool InstallSdlPresenter(const PresenterOptions& options) {
  if (g_sdl.installed) return true;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  const UiConfig& config = GetUiConfig();
  int scale = options.scale > 0 ? options.scale : AutomaticScale(config.width, config.height);
  g_sdl.window =
      SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       config.width * scale, config.height * scale, 0);
  if (g_sdl.window) g_sdl.renderer = SDL_CreateRenderer(g_sdl.window, -1, 0);
  if (g_sdl.renderer) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    g_sdl.texture = SDL_CreateTexture(g_sdl.renderer, SDL_PIXELFORMAT_RGB888,
                                      SDL_TEXTUREACCESS_STREAMING, config.width, config.height);
  }
  g_sdl.wake_event = SDL_RegisterEvents(1);
  if (!g_sdl.texture || g_sdl.wake_event == uint32_t(-1)) {
    RemoveSdlPresenter();
    return false;
  }
  if (options.icon) SetIcon(*options.icon);
  g_sdl.canvas = MakeCanvas(config.width, config.height);
  g_sdl.frame_ms = FrameMs();
  g_sdl.next_frame = SDL_GetTicks();
  g_sdl.force = true;
  g_sdl.shown.clear();
  g_sdl.wake_queued = false;
  SDL_StartTextInput();
  g_sdl.installed = true;
  SetUiHost({Wait, Wake});
  return true;
}

void RaiseSdlPresenter() {
  if (!g_sdl.installed) return;
  SDL_RestoreWindow(g_sdl.window);
  SDL_RaiseWindow(g_sdl.window);
}

void RemoveSdlPresenter() {
  if (g_sdl.installed) SetUiHost({});
  g_sdl.installed = false;
  if (g_sdl.texture) SDL_DestroyTexture(g_sdl.texture);
  if (g_sdl.renderer) SDL_DestroyRenderer(g_sdl.renderer);
  if (g_sdl.window) SDL_DestroyWindow(g_sdl.window);
  g_sdl.texture = nullptr;
  g_sdl.renderer = nullptr;
  g_sdl.window = nullptr;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
