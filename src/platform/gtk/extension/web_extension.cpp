// The web-process half of the page's native call.
//
// WebKit loads this module into each web process. In the main frame of every page, and only
// there, it defines the non-writable, non-configurable global function
//   __scrivlane_post__(command, args, done)
// which sends the command name and the argument text to the shell as the user message
// "scrivlane-call" with parameters (frame URL, command, args) and, once the shell replies with (reply text, ok), calls
// done(ok, reply). A message that is never answered (the view went away) calls done(false, "...") with a JSON string.
// The frame's URL is read when the call is made, so the shell judges the page that is in the frame at that moment.
//
// The texts cross between the page's strings (UTF-16) and the messages (UTF-8) here, each in one
// pass into a buffer of its final size: a reply carries a whole document snapshot of a few
// megabytes, and an argument may hold a long text.
//
// The module runs inside WebKit's uninstrumented process: it uses GLib, JavaScriptCore and the
// extension interface only, nothing of the core.
#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

constexpr const char* kFunctionName = "__scrivlane_post__";
constexpr const char* kMessageName = "scrivlane-call";

struct PostTarget {
  WebKitWebExtension* extension;
  guint64 page_id;
};

// A call waiting for its reply: the page's callback, kept from the collector, and its context.
struct PendingCall {
  JSGlobalContextRef context;
  JSObjectRef done;
};

// --- UTF-16 to UTF-8 --------------------------------------------------------------------------

bool is_high_surrogate(JSChar c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(JSChar c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The UTF-8 text of `s`, ended by a NUL, in a GBytes whose size counts that NUL. The text stops at
// the first U+0000 (a C string of the page's text, as the message's strings are), and a surrogate
// without its pair becomes U+FFFD. One pass into room for the longest form (three bytes a code
// unit), given back once the length is known: pages never written are never backed.
GBytes* utf8_of(JSStringRef s) {
  const JSChar* in = JSStringGetCharactersPtr(s);
  const size_t n = JSStringGetLength(s);
  auto* out = static_cast<unsigned char*>(g_malloc(3 * n + 1));
  unsigned char* o = out;
  for (size_t i = 0; i < n; ++i) {
    const JSChar c = in[i];
    if (c < 0x80) {
      if (c == 0) break;
      *o++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (is_high_surrogate(c) && i + 1 < n && is_low_surrogate(in[i + 1])) {
      const uint32_t cp = 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (in[i + 1] - 0xDC00u);
      *o++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
      *o++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      ++i;
    } else {
      const JSChar u = (c >= 0xD800 && c <= 0xDFFF) ? JSChar{0xFFFD} : c;
      *o++ = static_cast<unsigned char>(0xE0 | (u >> 12));
      *o++ = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
    }
  }
  *o++ = 0;
  const auto size = static_cast<size_t>(o - out);
  return g_bytes_new_take(g_realloc(out, size), size);
}

// The page's `value` as text (ToString), or the empty text when it has none.
GBytes* utf8_of_value(JSContextRef context, const JSValueRef value) {
  JSStringRef s = value ? JSValueToStringCopy(context, value, nullptr) : nullptr;
  if (!s) return g_bytes_new_take(g_strdup(""), 1);
  GBytes* bytes = utf8_of(s);
  JSStringRelease(s);
  return bytes;
}

// A message string of `bytes` (UTF-8 ended by its only NUL), without another copy.
GVariant* message_string(GBytes* bytes) {
  GVariant* v = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
  g_bytes_unref(bytes);
  return v;
}

// --- UTF-8 to UTF-16 --------------------------------------------------------------------------

// The page's string of the UTF-8 text `in` (n bytes), decoded and checked in one pass; a text
// that is not UTF-8 gives the empty string.
JSStringRef string_of_utf8(const unsigned char* in, size_t n) {
  // A UTF-8 text never has fewer bytes than UTF-16 code units.
  std::unique_ptr<JSChar[]> out(new JSChar[n ? n : 1]);
  JSChar* o = out.get();
  const unsigned char* p = in;
  const unsigned char* end = in + n;
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  while (p < end) {
    // ASCII eight bytes at a time.
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ull) break;
      for (int k = 0; k < 8; ++k) o[k] = p[k];
      o += 8;
      p += 8;
    }
    if (p >= end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      *o++ = c;
      p += 1;
    } else if (c >= 0xC2 && c <= 0xDF && end - p >= 2 && cont(p[1])) {
      *o++ = static_cast<JSChar>(((c & 0x1F) << 6) | (p[1] & 0x3F));
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF && end - p >= 3 && cont(p[1]) && cont(p[2]) && !(c == 0xE0 && p[1] < 0xA0) &&
               !(c == 0xED && p[1] >= 0xA0)) {
      *o++ = static_cast<JSChar>(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4 && end - p >= 4 && cont(p[1]) && cont(p[2]) && cont(p[3]) &&
               !(c == 0xF0 && p[1] < 0x90) && !(c == 0xF4 && p[1] >= 0x90)) {
      const uint32_t cp = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
      *o++ = static_cast<JSChar>(0xD800 + ((cp - 0x10000) >> 10));
      *o++ = static_cast<JSChar>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      p += 4;
    } else {
      return JSStringCreateWithCharacters(nullptr, 0);
    }
  }
  return JSStringCreateWithCharacters(out.get(), static_cast<size_t>(o - out.get()));
}

void call_done(PendingCall* call, bool ok, JSStringRef reply) {
  JSValueRef args[] = {JSValueMakeBoolean(call->context, ok), JSValueMakeString(call->context, reply)};
  JSValueRef exception = nullptr;
  JSObjectCallAsFunction(call->context, call->done, nullptr, 2, args, &exception);
  JSValueUnprotect(call->context, call->done);
  JSGlobalContextRelease(call->context);
  delete call;
}

void call_done(PendingCall* call, bool ok, const char* reply) {
  JSStringRef text = JSStringCreateWithUTF8CString(reply);
  call_done(call, ok, text);
  JSStringRelease(text);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer user_data) {
  auto* call = static_cast<PendingCall*>(user_data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(sb)"))) {
    GVariant* text_v = g_variant_get_child_value(params, 0);
    GVariant* ok_v = g_variant_get_child_value(params, 1);
    // The reply's bytes as they came: the decoding below checks them, so they are not validated
    // twice. A string's serialised form ends with its only NUL.
    const auto* text = static_cast<const unsigned char*>(g_variant_get_data(text_v));
    const size_t size = g_variant_get_size(text_v);
    const bool terminated = text && size > 0 && text[size - 1] == 0 && !std::memchr(text, 0, size - 1);
    JSStringRef string = terminated ? string_of_utf8(text, size - 1) : JSStringCreateWithCharacters(nullptr, 0);
    call_done(call, g_variant_get_boolean(ok_v), string);
    JSStringRelease(string);
    g_variant_unref(text_v);
    g_variant_unref(ok_v);
  } else {
    call_done(call, false, "\"the shell did not answer the call\"");
  }
  if (error) g_error_free(error);
  if (reply) g_object_unref(reply);
}

JSValueRef post(JSContextRef context, JSObjectRef function, JSObjectRef /*self*/, size_t argc, const JSValueRef argv[],
                JSValueRef* /*exception*/) {
  JSValueRef undefined = JSValueMakeUndefined(context);
  auto* target = static_cast<PostTarget*>(JSObjectGetPrivate(function));
  if (!target || argc < 3 || !JSValueIsObject(context, argv[2])) return undefined;
  JSObjectRef done = JSValueToObject(context, argv[2], nullptr);
  if (!done || !JSObjectIsFunction(context, done)) return undefined;
  auto* call = new PendingCall{JSGlobalContextRetain(JSContextGetGlobalContext(context)), done};
  JSValueProtect(call->context, done);
  WebKitWebPage* page = webkit_web_extension_get_page(target->extension, target->page_id);
  if (!page) {
    call_done(call, false, "\"the page is gone\"");
    return undefined;
  }
  const char* uri = webkit_frame_get_uri(webkit_web_page_get_main_frame(page));
  GVariant* children[] = {g_variant_new_string(uri ? uri : ""), message_string(utf8_of_value(context, argv[0])),
                          message_string(utf8_of_value(context, argv[1]))};
  WebKitUserMessage* message = webkit_user_message_new(kMessageName, g_variant_new_tuple(children, 3));
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, call);
  return undefined;
}

// The class of the post function: callable, holding its target.
JSClassRef post_class() {
  static JSClassRef cls = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "Function";
    definition.callAsFunction = post;
    definition.finalize = [](JSObjectRef object) { g_free(JSObjectGetPrivate(object)); };
    return JSClassCreate(&definition);
  }();
  return cls;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer user_data) {
  if (!webkit_frame_is_main_frame(frame)) return;
  auto* target = g_new0(PostTarget, 1);
  target->extension = static_cast<WebKitWebExtension*>(user_data);
  target->page_id = webkit_web_page_get_id(page);
  // The page's strings are read and made through JavaScriptCore's own interface, which works on
  // their UTF-16 characters.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef context = webkit_frame_get_javascript_context_for_script_world(frame, world);
  G_GNUC_END_IGNORE_DEPRECATIONS
  JSObjectRef function = JSObjectMake(context, post_class(), target);
  JSStringRef name = JSStringCreateWithUTF8CString(kFunctionName);
  JSObjectSetProperty(context, JSContextGetGlobalObject(context), name, function,
                      kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum | kJSPropertyAttributeDontDelete,
                      nullptr);
  JSStringRelease(name);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* /*user_data*/) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   extension);
}
