#include "agent/GlobalMessageDispatch.h"

#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/JsonText.h"

#include "agent/LaunchSocketSession.h"
#include "agent/MessageDispatch.h"
#include "agent/VantrelResultType.h"
#include "vantrel/diagnostic/Logger.h"

namespace Vantrel {

namespace {

// "session_id" and "os_user_id" as text: strings as they are, null as empty,
// booleans as "true" and "false"; nullopt for every other kind.
std::optional<std::string> id_text(const Json::Value& value) {
  switch (value.type()) {
    case Json::stringValue:
      return value.asString();
    case Json::nullValue:
      return std::string();
    case Json::booleanValue:
      return std::string(value.asBool() ? "true" : "false");
    default:
      return std::nullopt;
  }
}

// Answers a request at most once, whichever path gets there first: with a
// result id, or (on the socket) with the reply text, where an answer made for
// one reply is written without a record.
class OnceReply {
 public:
  OnceReply(ResultRegistry& results, GlobalMessageDispatch::Reply by_id, LaunchSocketRouting::TextReply by_text)
      : results_(results), by_id_(std::move(by_id)), by_text_(std::move(by_text)) {}

  void operator()(unsigned long long result_id) {
    // A second answer is dropped, and with it its record, which nobody takes.
    if (called_.exchange(true)) {
      results_.release(result_id);
      return;
    }
    if (by_text_) {
      by_text_(take_reply_text(results_, result_id));
    } else if (by_id_) {
      by_id_(result_id);
    }
  }
  // The reply of get_notifications and get_prefs: the shared 200 "OK" when
  // `list` is empty, else 200 `text` with `list` as its parameters. Made
  // before the reply is taken, so a failure to make it is still answered.
  void list(const char* text, const std::vector<std::string>& list) {
    if (list.empty()) {
      (*this)(ResultRegistry::kOkId);
    } else if (by_text_) {
      std::string json = VantrelResultType::build_json(200, text, list);
      if (!called_.exchange(true)) by_text_(std::move(json));
    } else {
      (*this)(results_.create_with_params(200, text, list)->id);
    }
  }
  bool called() const { return called_.load(); }

 private:
  ResultRegistry& results_;
  const GlobalMessageDispatch::Reply by_id_;
  const LaunchSocketRouting::TextReply by_text_;
  std::atomic<bool> called_{false};
};

void route(MessageDispatch& dispatch, const ClientRequest& request, std::uint32_t caller_uid,
           const std::shared_ptr<OnceReply>& once) {
  ResultRegistry& results = dispatch.results();
  const auto answer = [&](int status, const char* text) { (*once)(results.create(status, text)->id); };
  // 200 "OK" is always the registry's first record: no look-up needed.
  const auto answer_ok = [&] { (*once)(ResultRegistry::kOkId); };
  const auto list_reply = [&once](const char* text) -> MessageDispatch::ListReply {
    return [once, text](std::vector<std::string> list) { once->list(text, list); };
  };

  if (request.root.isMember("session_id")) {
    const std::string& id = request.session_id;
    const std::string& name = request.name;
    if (name == "start") {
      if (dispatch.start(id, request.params, caller_uid))
        answer_ok();
      else
        answer(GlobalMessageDispatch::kTooManySessionsStatus, GlobalMessageDispatch::kTooManySessions);
      return;
    }
    if (!dispatch.is_open(id, caller_uid)) {
      answer(483, GlobalMessageDispatch::kInvalidSession);
      return;
    }
    if (name == "end") {
      dispatch.end(id, caller_uid);
      answer_ok();
    } else if (name == "get_notifications") {
      dispatch.get_notifications(id, request.params, list_reply(GlobalMessageDispatch::kNotifications), caller_uid);
    } else if (name == "get_prefs") {
      dispatch.get_prefs(id, request.params, list_reply(GlobalMessageDispatch::kPrefs));
    } else if (name == "set_prefs" && !dispatch.may_change_settings(caller_uid)) {
      // Settings are the agent's own: other users find no such message.
      answer(484, GlobalMessageDispatch::kNoHandlers);
    } else if (!dispatch.dispatch_named(id, name, request.params,
                                        [once](unsigned long long result_id) { (*once)(result_id); },
                                        caller_uid)) {
      answer(484, GlobalMessageDispatch::kNoHandlers);
    }
    return;
  }
  if (request.root.isMember("os_user_id")) {
    if (request.name == "logout")
      dispatch.logout(request.os_user_id, caller_uid);
    else
      answer(484, GlobalMessageDispatch::kNoHandlers);
  }
  // Anything else is invalid and gets no answer.
}

// The polls a worker parsed last, by text. Clients poll with the same few
// texts again and again (get_notifications, get_prefs), and reading one costs
// more than answering it; a parsed request is never changed, so a repeated
// text is routed from its first reading. Only polls are kept: a one-use text
// (a start, a fetch, an auth with its token) would push them out and linger.
// Per thread: nothing shared, no lock.
class ParsedRequests {
 public:
  std::shared_ptr<const ClientRequest> get(const std::string& text) {
    for (Entry& entry : entries_)
      if (entry.request && entry.text == text) return entry.request;
    auto request = std::make_shared<const ClientRequest>(parse_client_request(text));
    const bool poll = request->name == "get_notifications" || request->name == "get_prefs";
    if (poll && text.size() <= kLongestText) {
      Entry& entry = entries_[next_];
      next_ = (next_ + 1) % kEntries;
      entry.text = text;
      entry.request = request;
    }
    return request;
  }

 private:
  static constexpr std::size_t kEntries = 8;  // a few clients, each polling with a text or two
  static constexpr std::size_t kLongestText = 1024;  // polls are short; longer texts are read each time
  struct Entry {
    std::string text;
    std::shared_ptr<const ClientRequest> request;
  };
  std::array<Entry, kEntries> entries_;
  std::size_t next_ = 0;
};

// Parses and routes one request; a failure inside an operation is answered
// with 500 unless it had already answered.
void evaluate(MessageDispatch& dispatch, const std::string& text, std::uint32_t caller_uid,
              const std::shared_ptr<OnceReply>& once) {
  try {
    thread_local ParsedRequests parsed;
    // Held for the call: a handler may parse other texts meanwhile.
    const std::shared_ptr<const ClientRequest> request = parsed.get(text);
    route(dispatch, *request, caller_uid, once);
  } catch (const std::exception& e) {
    Log::log_printf(Log::Error, Log::kMain, "request failed: %s", e.what());
    if (!once->called()) {
      try {
        (*once)(dispatch.results().create_with_params(500, GlobalMessageDispatch::kRequestFailed, {e.what()})->id);
      } catch (...) {
        // Out of memory while answering: the request goes unanswered.
      }
    }
  } catch (...) {
    Log::log_printf(Log::Error, Log::kMain, "request failed: unknown exception");
    if (!once->called()) {
      try {
        (*once)(dispatch.results().create_with_params(500, GlobalMessageDispatch::kRequestFailed, {"unknown error"})
                    ->id);
      } catch (...) {
      }
    }
  }
}

// The plain reader: the compact form clients write, read without jsoncpp's
// reader, whose set-up per text costs more than reading a short request.
// Anything outside that form is left to jsoncpp (nullopt), so every text the
// plain reader takes reads exactly as jsoncpp's classic reader reads it.
class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Json::Value> read_object_text() {
    skip_space();
    if (at_ == end_ || *at_ != '{') return std::nullopt;
    Json::Value root;
    if (!read_value(root, 0)) return std::nullopt;
    skip_space();
    if (at_ != end_) return std::nullopt;
    return root;
  }

 private:
  static constexpr int kMaxDepth = 8;
  static constexpr int kMaxDigits = 9;  // within the signed 32-bit range

  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\r' || *at_ == '\n')) ++at_;
  }

  bool take(char c) {
    skip_space();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  bool take_word(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Printable ASCII only: escapes, control bytes and UTF-8 go to jsoncpp.
  bool read_string(const char*& begin, const char*& stop) {
    if (at_ == end_ || *at_ != '"') return false;
    begin = ++at_;
    while (at_ != end_ && *at_ != '"') {
      const unsigned char c = static_cast<unsigned char>(*at_);
      if (c < 0x20 || c > 0x7e || c == '\\') return false;
      ++at_;
    }
    if (at_ == end_) return false;
    stop = at_++;
    return true;
  }

  // The reader keeps no comments or offsets, so only the payload is swapped.
  static void set(Json::Value& value, Json::Value made) { value.swapPayload(made); }

  bool read_value(Json::Value& value, int depth) {
    skip_space();
    if (at_ == end_) return false;
    switch (*at_) {
      case '{': {
        if (depth >= kMaxDepth) return false;
        ++at_;
        set(value, Json::Value(Json::objectValue));
        if (take('}')) return true;
        do {
          skip_space();
          const char* begin = nullptr;
          const char* stop = nullptr;
          if (!read_string(begin, stop) || !take(':')) return false;
          // Read in place; a repeated name keeps its last value, as in jsoncpp.
          if (!read_value(*value.demand(begin, stop), depth + 1)) return false;
        } while (take(','));
        return take('}');
      }
      case '[': {
        if (depth >= kMaxDepth) return false;
        ++at_;
        set(value, Json::Value(Json::arrayValue));
        if (take(']')) return true;
        do {
          if (!read_value(value.append(Json::Value()), depth + 1)) return false;
        } while (take(','));
        return take(']');
      }
      case '"': {
        const char* begin = nullptr;
        const char* stop = nullptr;
        if (!read_string(begin, stop)) return false;
        set(value, Json::Value(begin, stop));
        return true;
      }
      case 't':
        set(value, Json::Value(true));
        return take_word("true");
      case 'f':
        set(value, Json::Value(false));
        return take_word("false");
      case 'n':
        set(value, Json::Value());
        return take_word("null");
      default:
        return read_integer(value);
    }
  }

  // A plain integer: no sign but '-', no leading zero, no fraction or
  // exponent, and short enough to be a signed 32-bit int.
  bool read_integer(Json::Value& value) {
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    const char* digits = at_;
    Json::Int64 magnitude = 0;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
      if (at_ - digits == kMaxDigits) return false;
      magnitude = magnitude * 10 + (*at_ - '0');
      ++at_;
    }
    if (at_ == digits || (*digits == '0' && (at_ - digits > 1 || negative))) return false;
    if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return false;
    set(value, Json::Value(negative ? -magnitude : magnitude));
    return true;
  }

  const char* at_;
  const char* const end_;
};

}  // namespace

std::optional<Json::Value> read_plain_request(std::string_view text) { return PlainReader(text).read_object_text(); }

ClientRequest::ClientRequest(const std::string& text) : ClientRequest(parse_client_request(text)) {}

ClientRequest parse_client_request(const std::string& text) {
  ClientRequest request;
  std::optional<Json::Value> parsed = read_plain_request(text);
  if (!parsed) parsed = Vantrel::parse_json(text, Vantrel::JsonParseMode::Classic);
  if (!parsed) return ClientRequest();
  request.root = std::move(*parsed);
  const Json::Value& root = request.root;
  if (!(root.isObject() || root.isNull())) return ClientRequest();

  // Members come in ascending byte order of their names, so with several
  // message members the last in that order is the message.
  for (auto it = root.begin(); it != root.end(); ++it) {
    const char* name_end = nullptr;
    const char* name_begin = it.memberName(&name_end);
    const std::string_view key(name_begin, static_cast<std::size_t>(name_end - name_begin));
    if (key == "session_id" || key == "os_user_id") {
      std::optional<std::string> value = id_text(*it);
      if (!value) return ClientRequest();
      (key == "session_id" ? request.session_id : request.os_user_id) = std::move(*value);
    } else {
      request.name = key;
      request.params = *it;
    }
  }

  const bool valid = root.isMember("session_id") ? root.size() == 2
                                                 : root.isMember("os_user_id") && root.isMember("logout");
  if (!valid) return ClientRequest();
  return request;
}

void GlobalMessageDispatch::async_evaluate(MessageDispatch& dispatch, const std::string& text,
                                           std::uint32_t caller_uid, Reply reply) {
  evaluate(dispatch, text, caller_uid, std::make_shared<OnceReply>(dispatch.results(), std::move(reply), nullptr));
}

void GlobalMessageDispatch::async_evaluate_to_text(MessageDispatch& dispatch, const std::string& text,
                                                   const Platform::PeerCredentials& peer, TextReply reply) {
  evaluate(dispatch, text, peer.uid, std::make_shared<OnceReply>(dispatch.results(), nullptr, std::move(reply)));
}

void GlobalMessageDispatch::async_evaluate(MessageDispatch& dispatch, const std::string& text,
                                           const Platform::PeerCredentials& peer, Reply reply) {
  async_evaluate(dispatch, text, peer.uid, std::move(reply));
}

void GlobalMessageDispatch::async_evaluate(MessageDispatch& dispatch, const std::string& text, Reply reply) {
  async_evaluate(dispatch, text, dispatch.agent_uid(), std::move(reply));
}

LaunchSocketRouting GlobalMessageDispatch::socket_routing(MessageDispatch& dispatch) {
  LaunchSocketRouting routing;
  routing.evaluate = [&dispatch](const std::string& text, const Platform::PeerCredentials& peer,
                                 LaunchSocketRouting::Reply reply) {
    async_evaluate(dispatch, text, peer, std::move(reply));
  };
  routing.reply_text = [&dispatch](unsigned long long result_id) {
    return take_reply_text(dispatch.results(), result_id);
  };
  routing.evaluate_text = [&dispatch](const std::string& text, const Platform::PeerCredentials& peer,
                                      LaunchSocketRouting::TextReply reply) {
    async_evaluate_to_text(dispatch, text, peer, std::move(reply));
  };
  return routing;
}

}  // namespace Vantrel
