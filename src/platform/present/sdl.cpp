// The SDL2 presenter: the screen's Canvas in a resizable window, scaled to
// the largest size that fits and letterboxed, with a bar of key hints under
// it; the keyboard maps to the handset's keys and the mouse to the
// toolkit's pointer input.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/font.h"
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
  // Wakes from other threads: `woken` is set by each; the wait blocks on
  // wake_cv while they come often, inside SDL (in_sdl_wait) otherwise.
  std::mutex wake_mutex;
  std::condition_variable wake_cv;
  std::atomic<bool> woken{false};
  std::atomic<bool> in_cv_wait{false};
  std::atomic<bool> in_sdl_wait{false};
  uint32_t last_wake = 0;  // SDL ticks
  // The screen is looked at once per display refresh at most, and shown
  // only when its picture changed (or the window needs it again).
  uint32_t frame_ms = 16;
  uint32_t next_frame = 0;  // SDL ticks
  std::vector<Color> shown;
  bool force = true;
  // The key-hint bar under the screen (F11 shows or hides it).
  bool hints = true;
  SDL_Texture* hint_texture = nullptr;
  Canvas hint_canvas;
};

SdlPresenter g_sdl;

constexpr int kDefaultRefreshHz = 60;
constexpr uint32_t kPresentShare = 16;
// Other threads that posted within kBusyMs are expected to post again soon.
constexpr uint32_t kBusyMs = 100;
constexpr int kBusyPollMs = 5;

// --- Layout: the screen and its hint bar, letterboxed in the window ---------

int HintBarHeight() {
  const int line = GetFontMetrics(OpenFont(-HintFontPixels(), kWeightNormal)).height;
  return 2 * line + 4;
}

// The picture the window shows: the screen, with the hint bar under it.
int ContentHeight() {
  return GetUiConfig().height + (g_sdl.hints ? HintBarHeight() : 0);
}

Rect ContentRect(int window_w, int window_h) {
  return LetterboxRect(window_w, window_h, GetUiConfig().width, ContentHeight());
}

// Window coordinates (SDL's mouse events) to screen pixels.
void WindowToScreen(int wx, int wy, int* x, int* y) {
  int ww = 0, wh = 0;
  SDL_GetWindowSize(g_sdl.window, &ww, &wh);
  const Rect r = ContentRect(ww, wh);
  const int64_t cw = RectWidth(r) > 0 ? RectWidth(r) : 1,
                ch = RectHeight(r) > 0 ? RectHeight(r) : 1;
  *x = static_cast<int>((int64_t(wx) - r.left) * GetUiConfig().width / cw - (wx < r.left));
  *y = static_cast<int>((int64_t(wy) - r.top) * ContentHeight() / ch - (wy < r.top));
}

// The hint bar: the soft keys with their labels now, then the other keys
// that act on what is on top.
void PaintHints() {
  const UiConfig& config = GetUiConfig();
  const int height = HintBarHeight();
  if (g_sdl.hint_canvas.image.width != config.width || g_sdl.hint_canvas.image.height != height)
    g_sdl.hint_canvas = MakeCanvas(config.width, height);
  Canvas& c = g_sdl.hint_canvas;
  FillRect(c, {0, 0, config.width, height}, 0x202020);
  const ScreenFrame state = GetScreenFrame();
  const Font* font = OpenFont(-HintFontPixels(), kWeightNormal);
  const int line = GetFontMetrics(font).height;
  SetFont(c, font);
  SetTextColor(c, 0xE0E0E0);
  SetTextBackground(c, 0x202020, false);
  const std::u16string left = u"F1 " + (state.soft_left.empty() ? u"-" : state.soft_left);
  const std::u16string right = u"F2 " + (state.soft_right.empty() ? u"-" : state.soft_right);
  DrawTextInRect(c, {3, 2, config.width / 2, 2 + line}, left, kTextEllipsis);
  DrawTextInRect(c, {config.width / 2 + 2, 2, config.width - 3, 2 + line}, right, kTextEllipsis);
  DrawTextInRect(c, {3, 2 + line, config.width - 3, 2 + 2 * line}, state.key_hints, kTextEllipsis);
}

// Shows the screen when its picture changed; returns the microseconds it took.
uint32_t Present() {
  const uint64_t start = SDL_GetPerformanceCounter();
  RenderScreen(g_sdl.canvas);
  const Image& image = g_sdl.canvas.image;
  if (!g_sdl.force && image.pixels == g_sdl.shown) return 0;
  g_sdl.force = false;
  g_sdl.shown = image.pixels;
  SDL_UpdateTexture(g_sdl.texture, nullptr, image.pixels.data(), image.width * 4);
  int ow = 0, oh = 0;
  SDL_GetRendererOutputSize(g_sdl.renderer, &ow, &oh);
  const Rect r = ContentRect(ow, oh);
  const int content_h = ContentHeight();
  const int screen_h =
      static_cast<int>(int64_t(RectHeight(r)) * GetUiConfig().height / std::max(content_h, 1));
  SDL_SetRenderDrawColor(g_sdl.renderer, 0, 0, 0, 255);
  SDL_RenderClear(g_sdl.renderer);
  const SDL_Rect screen = {r.left, r.top, RectWidth(r), screen_h};
  SDL_RenderCopy(g_sdl.renderer, g_sdl.texture, nullptr, &screen);
  if (g_sdl.hints) {
    PaintHints();
    const Image& hints = g_sdl.hint_canvas.image;
    int tw = 0, th = 0;
    if (g_sdl.hint_texture) SDL_QueryTexture(g_sdl.hint_texture, nullptr, nullptr, &tw, &th);
    if (tw != hints.width || th != hints.height) {
      if (g_sdl.hint_texture) SDL_DestroyTexture(g_sdl.hint_texture);
      g_sdl.hint_texture =
          SDL_CreateTexture(g_sdl.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                            hints.width, hints.height);
    }
    if (g_sdl.hint_texture) {
      SDL_UpdateTexture(g_sdl.hint_texture, nullptr, hints.pixels.data(), hints.width * 4);
      const SDL_Rect bar = {r.left, r.top + screen_h, RectWidth(r), RectHeight(r) - screen_h};
      SDL_RenderCopy(g_sdl.renderer, g_sdl.hint_texture, nullptr, &bar);
    }
  }
  SDL_RenderPresent(g_sdl.renderer);
  const uint64_t ticks = SDL_GetPerformanceCounter() - start;
  return static_cast<uint32_t>(ticks * 1000000 / SDL_GetPerformanceFrequency());
}

uint32_t FrameMs() {
  SDL_DisplayMode mode;
  int hz = kDefaultRefreshHz;
  if (SDL_GetWindowDisplayMode(g_sdl.window, &mode) == 0 && mode.refresh_rate > 0) {
    hz = mode.refresh_rate;
  }
  return static_cast<uint32_t>(std::max(1, 1000 / hz));
}

// --- Mouse ------------------------------------------------------------------

void HandleMouse(const SDL_Event& event) {
  int x = 0, y = 0;
  if (event.type == SDL_MOUSEBUTTONDOWN) {
    WindowToScreen(event.button.x, event.button.y, &x, &y);
    const int button = event.button.button == SDL_BUTTON_LEFT ? kPointerLeft : 0;
    const UiConfig& config = GetUiConfig();
    if (y < config.height) {
      PressPointer(x, y, button, event.button.clicks);
    } else if (g_sdl.hints && button == kPointerLeft && x >= 0 && x < config.width &&
               y < config.height + HintBarHeight() / 2) {
      PressKey(x < config.width / 2 ? kKeySoft1 : kKeySoft2);  // the hint of a soft key
    }
  } else if (event.type == SDL_MOUSEWHEEL) {
    int wx = 0, wy = 0;
    SDL_GetMouseState(&wx, &wy);
    WindowToScreen(wx, wy, &x, &y);
    int notches = event.wheel.y;
    if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
    if (notches != 0) ScrollPointer(x, y, notches);
  }
}

int KeyForSym(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return kKeyAction;
    case SDLK_BACKSPACE:
      return kKeyBack;
    case SDLK_ESCAPE:
      return kKeyEscape;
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
      if (event.key.keysym.sym == SDLK_F11) {
        g_sdl.hints = !g_sdl.hints;
        g_sdl.force = true;  // the picture changes its shape
        break;
      }
      int key = KeyForSym(event.key.keysym.sym);
      if (key >= 0) PressKey(key);
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEWHEEL:
      HandleMouse(event);
      break;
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
    // A slow display (a software one, say) is given a small share of the
    // time: the next look comes no sooner than kPresentShare times what
    // this one took.
    const uint32_t took_us = Present();
    g_sdl.next_frame = now + std::max(g_sdl.frame_ms, (kPresentShare * took_us + 999) / 1000);
  } else {
    int until_frame = static_cast<int>(g_sdl.next_frame - now);
    wait = wait < 0 ? until_frame : std::min(wait, until_frame);
  }
  SDL_Event event;
  while (SDL_PollEvent(&event)) HandleEvent(event);
  if (g_sdl.woken.exchange(false) || wait == 0) return;
  // While other threads keep posting (a stream of frames), their next post
  // is waited for here, where waking costs little; SDL's own wait, which
  // another thread wakes only through the display server, is for quiet
  // times. Keys are read at least every kBusyPollMs meanwhile.
  if (SDL_GetTicks() - g_sdl.last_wake < kBusyMs) {
    int slice = wait < 0 ? kBusyPollMs : std::min(wait, kBusyPollMs);
    std::unique_lock<std::mutex> lock(g_sdl.wake_mutex);
    g_sdl.in_cv_wait = true;
    g_sdl.wake_cv.wait_for(lock, std::chrono::milliseconds(slice),
                           [] { return g_sdl.woken.load(); });
    g_sdl.in_cv_wait = false;
    if (g_sdl.woken.exchange(false)) g_sdl.last_wake = SDL_GetTicks();
    return;
  }
  g_sdl.in_sdl_wait = true;
  int got = 0;
  if (!g_sdl.woken.load()) {
    got = wait < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, wait);
  }
  g_sdl.in_sdl_wait = false;
  if (g_sdl.woken.exchange(false)) g_sdl.last_wake = SDL_GetTicks();
  if (!got) return;
  HandleEvent(event);
  while (SDL_PollEvent(&event)) HandleEvent(event);
}

// A wait on the UI thread sees the queue before it starts, so only other
// threads wake it, and one wake event waiting in SDL's queue is enough (the
// flag is cleared when the wait takes it out).
void Wake() {
  if (IsUiThread()) return;
  // A stream of frames wakes the UI thread for each one: the condition
  // variable is signalled only while the UI thread waits on it. Each flag is
  // set before the other is looked at, on both sides, so a wait that starts
  // meanwhile sees `woken`.
  g_sdl.woken = true;
  if (g_sdl.in_cv_wait.load()) {
    { std::lock_guard<std::mutex> lock(g_sdl.wake_mutex); }
    g_sdl.wake_cv.notify_one();
  }
  // Only a wait inside SDL needs SDL's wake event.
  if (!g_sdl.in_sdl_wait.load() || g_sdl.wake_queued.exchange(true)) return;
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

// Whether the renderer draws through OpenGL that is itself drawn in
// software (a display without a GPU, Xvfb): each present then costs a
// rasterised copy sent to the display server, which SDL's own software
// renderer does for less with shared memory.
bool DrawsThroughSoftwareGl(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name ||
      std::string_view(info.name).substr(0, 6) != "opengl") {
    return false;
  }
  using GetString = const unsigned char* (*)(unsigned);
  auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  constexpr unsigned kGlRenderer = 0x1F01;
  const unsigned char* name = get_string ? get_string(kGlRenderer) : nullptr;
  if (!name) return false;
  const std::string_view gl(reinterpret_cast<const char*>(name));
  for (std::string_view software : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"}) {
    if (gl.find(software) != std::string_view::npos) return true;
  }
  return false;
}

// The window's renderer: SDL's choice (or the one SDL_RENDER_DRIVER names),
// except that OpenGL drawn in software gives way to SDL's software renderer.
SDL_Renderer* CreateRenderer(SDL_Window* window) {
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  const char* asked = std::getenv("SDL_RENDER_DRIVER");
  if (!renderer || (asked && *asked) || !DrawsThroughSoftwareGl(renderer)) return renderer;
  SDL_DestroyRenderer(renderer);
  renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  return renderer ? renderer : SDL_CreateRenderer(window, -1, 0);
}

bool InstallSdlPresenter(const PresenterOptions& options) {
  if (g_sdl.installed) return true;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  const UiConfig& config = GetUiConfig();
  g_sdl.hints = true;
  const int content_h = ContentHeight();
  int scale = options.scale > 0 ? options.scale : AutomaticScale(config.width, content_h);
  g_sdl.window =
      SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       config.width * scale, content_h * scale, SDL_WINDOW_RESIZABLE);
  if (g_sdl.window) g_sdl.renderer = CreateRenderer(g_sdl.window);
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
  g_sdl.woken = false;
  g_sdl.last_wake = 0;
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
  if (g_sdl.hint_texture) SDL_DestroyTexture(g_sdl.hint_texture);
  g_sdl.hint_texture = nullptr;
  if (g_sdl.texture) SDL_DestroyTexture(g_sdl.texture);
  if (g_sdl.renderer) SDL_DestroyRenderer(g_sdl.renderer);
  if (g_sdl.window) SDL_DestroyWindow(g_sdl.window);
  g_sdl.texture = nullptr;
  g_sdl.renderer = nullptr;
  g_sdl.window = nullptr;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

Rect LetterboxRect(int outer_w, int outer_h, int inner_w, int inner_h) {
  if (outer_w <= 0 || outer_h <= 0 || inner_w <= 0 || inner_h <= 0) return {};
  // The largest size of the inner aspect that fits, centred.
  int w = outer_w, h = static_cast<int>(int64_t(outer_w) * inner_h / inner_w);
  if (h > outer_h) {
    h = outer_h;
    w = static_cast<int>(int64_t(outer_h) * inner_w / inner_h);
  }
  const int x = (outer_w - w) / 2, y = (outer_h - h) / 2;
  return {x, y, x + w, y + h};
}

int HintFontPixels() {
  return std::max(10, 10 * GetUiConfig().dpi / 96);
}

SdlView GetSdlView() {
  SdlView view;
  if (!g_sdl.installed) return view;
  SDL_GetWindowSize(g_sdl.window, &view.window_width, &view.window_height);
  view.hints = g_sdl.hints;
  const Rect r = ContentRect(view.window_width, view.window_height);
  view.screen = r;
  view.screen.bottom =
      r.top + static_cast<int>(int64_t(RectHeight(r)) * GetUiConfig().height / ContentHeight());
  return view;
}

void ResizeSdlWindow(int width, int height) {
  if (!g_sdl.installed) return;
  SDL_SetWindowSize(g_sdl.window, width, height);
  g_sdl.force = true;
}

Image CaptureSdlWindow() {
  Image image;
  if (!g_sdl.installed) return image;
  g_sdl.force = true;  // the picture read back is the one shown now
  Present();
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(g_sdl.renderer, &w, &h);
  image.width = w;
  image.height = h;
  image.pixels.assign(size_t(w) * size_t(h), 0);
  if (SDL_RenderReadPixels(g_sdl.renderer, nullptr, SDL_PIXELFORMAT_RGB888, image.pixels.data(),
                           w * 4) != 0)
    return Image();
  for (uint32_t& p : image.pixels) p &= 0xFFFFFF;
  return image;
}
