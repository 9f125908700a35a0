// The SDL2 presenter: the screen's Canvas in a resizable window, scaled to
// the largest size that fits and letterboxed, with a bar of key hints under
// it; the keyboard maps to the handset's keys and the mouse to the
// toolkit's pointer input.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>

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
  // The key-hint bar under the screen (F11 shows or hides it).
  bool hints = true;
  SDL_Texture* hint_texture = nullptr;
  Canvas hint_canvas;
};

SdlPresenter g_sdl;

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

// The hint bar: the soft keys with their labels now, then the other keys.
void PaintHints() {
  const UiConfig& config = GetUiConfig();
  const int height = HintBarHeight();
  if (g_sdl.hint_canvas.image.width != config.width || g_sdl.hint_canvas.image.height != height)
    g_sdl.hint_canvas = MakeCanvas(config.width, height);
  Canvas& c = g_sdl.hint_canvas;
  FillRect(c, {0, 0, config.width, height}, 0x202020);
  const ScreenState state = GetScreenState();
  const Font* font = OpenFont(-HintFontPixels(), kWeightNormal);
  const int line = GetFontMetrics(font).height;
  SetFont(c, font);
  SetTextColor(c, 0xE0E0E0);
  SetTextBackground(c, 0x202020, false);
  const std::u16string left = u"F1 " + (state.soft_left.empty() ? u"-" : state.soft_left);
  const std::u16string right = u"F2 " + (state.soft_right.empty() ? u"-" : state.soft_right);
  DrawTextInRect(c, {3, 2, config.width / 2, 2 + line}, left, kTextEllipsis);
  DrawTextInRect(c, {config.width / 2 + 2, 2, config.width - 3, 2 + line}, right, kTextEllipsis);
  DrawTextInRect(c, {3, 2 + line, config.width - 3, 2 + 2 * line},
                 u"Enter ok  Esc back  \u2190\u2191\u2193\u2192  0-9", kTextEllipsis);
}

void Present() {
  RenderScreen(g_sdl.canvas);
  const Image& image = g_sdl.canvas.image;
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
  switch (event.type) {
    case SDL_QUIT:
      PostQuit(0);
      break;
    case SDL_KEYDOWN: {
      if (event.key.keysym.sym == SDLK_F11) {
        g_sdl.hints = !g_sdl.hints;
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
    default:
      break;
  }
}

void Wait(int max_wait_ms) {
  Present();
  SDL_Event event;
  int got = max_wait_ms < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, max_wait_ms);
  if (!got) return;
  HandleEvent(event);
  while (SDL_PollEvent(&event)) HandleEvent(event);
}

void Wake() {
  SDL_Event event;
  SDL_zero(event);
  event.type = g_sdl.wake_event;
  SDL_PushEvent(&event);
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
  g_sdl.hints = true;
  const int content_h = ContentHeight();
  int scale = options.scale > 0 ? options.scale : AutomaticScale(config.width, content_h);
  g_sdl.window =
      SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       config.width * scale, content_h * scale, SDL_WINDOW_RESIZABLE);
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
  if (g_sdl.installed) SDL_SetWindowSize(g_sdl.window, width, height);
}

Image CaptureSdlWindow() {
  Image image;
  if (!g_sdl.installed) return image;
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
