// The web-process half of the page's native call.
//
// WebKit loads this module into each web process. In the main frame of every page, and only
// there, it defines the non-writable, non-configurable global function
//   __scrivlane_post__(command, args, done)
// which sends the command name and the argument text to the shell as the user message
// "scrivlane-call" with parameters (frame URL, command, args) and, once the shell replies with (ok, reply text), calls
// done(ok, reply). A message that is never answered (the view went away) calls done(false, "...") with a JSON string.
// The frame's URL is read when the call is made, so the shell judges the page that is in the frame at that moment.
//
// The module runs inside WebKit's uninstrumented process: it uses GLib, JavaScriptCore and the
// extension interface only, nothing of the core.
#include <webkit2/webkit-web-extension.h>

namespace {

constexpr const char* kFunctionName = "__scrivlane_post__";
constexpr const char* kMessageName = "scrivlane-call";

struct PostTarget {
  WebKitWebExtension* extension;
  guint64 page_id;
};

void call_done(JSCValue* done, gboolean ok, const char* reply) {
  if (JSCValue* result = jsc_value_function_call(done, G_TYPE_BOOLEAN, ok, G_TYPE_STRING, reply, G_TYPE_NONE)) {
    g_object_unref(result);
  }
}

void on_reply(GObject* source, GAsyncResult* result, gpointer user_data) {
  auto* done = static_cast<JSCValue*>(user_data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(bs)"))) {
    gboolean ok = FALSE;
    const char* text = nullptr;
    g_variant_get(params, "(b&s)", &ok, &text);
    call_done(done, ok, text);
  } else {
    call_done(done, FALSE, "\"the shell did not answer the call\"");
  }
  if (error) g_error_free(error);
  if (reply) g_object_unref(reply);
  g_object_unref(done);
}

void post(const char* command, const char* args, JSCValue* done, gpointer user_data) {
  auto* target = static_cast<PostTarget*>(user_data);
  if (!JSC_IS_VALUE(done) || !jsc_value_is_function(done)) return;
  WebKitWebPage* page = webkit_web_extension_get_page(target->extension, target->page_id);
  if (!page) {
    call_done(done, FALSE, "\"the page is gone\"");
    return;
  }
  const char* uri = webkit_frame_get_uri(webkit_web_page_get_main_frame(page));
  GVariant* params = g_variant_new("(sss)", uri ? uri : "", command ? command : "", args ? args : "");
  WebKitUserMessage* message = webkit_user_message_new(kMessageName, params);
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, g_object_ref(done));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer user_data) {
  if (!webkit_frame_is_main_frame(frame)) return;
  auto* target = g_new0(PostTarget, 1);
  target->extension = static_cast<WebKitWebExtension*>(user_data);
  target->page_id = webkit_web_page_get_id(page);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function(context, kFunctionName, G_CALLBACK(post), target, g_free, G_TYPE_NONE, 3,
                                              G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, kFunctionName, static_cast<JSCValuePropertyFlags>(0), function);
  g_object_unref(global);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* /*user_data*/) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   extension);
}
