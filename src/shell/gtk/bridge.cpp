// Each answer is logged at debug level (G_MESSAGES_DEBUG=kovrix-bridge shows them); the cold
// start benchmark times the first one.
#define G_LOG_DOMAIN "kovrix-bridge"

#include "shell/gtk/bridge.hpp"

#include <memory>
#include <utility>

namespace kovrix::shell {
namespace {

// Owns one reference on each GObject it holds; lives until the answer reached the page.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;

  // The references taken here keep the reply and the context alive for a background answer, which
  // comes after on_message has returned.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* context)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
};

// Main thread only. A reply can be answered once, and each case below uses it exactly once.
void answer(const PendingReply& pending, const BridgeAnswer& answer) {
  switch (answer.kind) {
    case BridgeAnswer::Kind::refused:
      webkit_script_message_reply_return_error_message(pending.reply, answer.text.c_str());
      g_debug("refused: %s", answer.text.c_str());
      return;
    case BridgeAnswer::Kind::rejected:
      g_debug("answered %s", answer.name.c_str());
      webkit_script_message_reply_return_error_message(pending.reply, answer.text.c_str());
      return;
    case BridgeAnswer::Kind::resolved: {
      g_debug("answered %s", answer.name.c_str());
      // The payload is parsed in the call's own context; the local reference is dropped once the
      // reply has been given the value.
      JSCValue* value = jsc_value_new_from_json(pending.js, answer.text.c_str());
      webkit_script_message_reply_return_value(pending.reply, value);
      g_object_unref(value);
      return;
    }
  }
}

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removing the source makes GLib call its destroy notify, which deletes the task.
  return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_main_loop(std::function<void()> task) {
  // The heap copy lives until its source is removed. Sources of equal priority run in the order
  // they were added, whichever thread added them.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)),
                  [](gpointer t) { delete static_cast<std::function<void()>*>(t); });
}

Bridge::Bridge(WebKitUserContentManager* content, CallResolver resolve)
    : content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))),
      dispatcher_(std::move(resolve), post_to_main_loop) {
  // Connected before the name is registered, so that no message comes without a listener. The
  // signal's detail must spell the same name as kBridgeHandler.
  handler_ = g_signal_connect(content_, "script-message-with-reply-received::kovrix",
                              G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandler,
                                                                         nullptr);
}

Bridge::~Bridge() {
  webkit_user_content_manager_unregister_script_message_handler(content_, kBridgeHandler);
  // The handler was given a bare `this`, so it has to go before the object does.
  g_signal_handler_disconnect(content_, handler_);
  g_object_unref(content_);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self_ptr) {
  auto* self = static_cast<Bridge*>(self_ptr);
  // The reply value is built in the context the message came in; WebKit owns that VM.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  char* text = jsc_value_to_json(message, 0);
  if (text == nullptr) {
    answer(*pending, {BridgeAnswer::Kind::refused, {}, "malformed bridge call: not JSON"});
    return TRUE;
  }
  // dispatch has copied the name and args out of `text` by the time it returns, so `text` may be
  // freed even with a background command still running.
  self->dispatcher_.dispatch(text,
                             [pending](const BridgeAnswer& result) { answer(*pending, result); });
  g_free(text);
  // TRUE tells WebKit the message is handled, even if the answer is still to come.
  return TRUE;
}

}  // namespace kovrix::shell
