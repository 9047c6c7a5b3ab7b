#pragma once
// The one road from the page to the core: a command name, its arguments, the
// thread it runs on, and one answer. Decoding, thread choice and serialisation
// live here; bodies are plain functions from decoded arguments to a value.
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/executor.hpp"
#include "base/json.hpp"
#include "base/json_writer.hpp"

namespace velmor {

enum class Kind {
  Main,        // on the main thread, answered before the handler returns
  Task,        // on the worker pool
  Pool,        // on the blocking pool
  Thread,      // on a fresh thread of its own, awaited from the blocking pool
  MainThread,  // on the main thread; the body starts its own worker and answers null
  Serial,      // on the one serial worker, in the order the calls arrived
};

// "main", "task", "pool", "thread", "main_thread", "serial": the kind as the command list names it.
std::string_view kind_name(Kind kind);

// One answer to the page: compact JSON on success, the message on failure.
struct Answer {
  bool ok = false;
  std::string text;
  // A string answer's value as it is (a note's text), kept beside its JSON:
  // the host may give it to the page so, and spare the page parsing a large
  // JSON string. It says nothing the text does not.
  std::optional<std::string> string_value;

  static Answer success(const Json& value) { return {true, base::json_text(value), std::nullopt}; }
  static Answer success(base::JsonText&& json) { return {true, std::move(json.bytes), std::nullopt}; }
  static Answer success_string(std::string value) {
    std::string json = base::json_string(value);
    return {true, std::move(json), std::move(value)};
  }
  static Answer failure(std::string message) { return {false, std::move(message), std::nullopt}; }
  bool operator==(const Answer& o) const { return ok == o.ok && text == o.text; }
};

// Where an answer goes; called exactly once, on the main thread.
using Reply = std::function<void(Answer)>;

// Runs `work` as `kind` says and hands its answer to `reply` on the main
// thread: at once for the main kinds, else posted back from the pool or
// thread. `work` throwing anything, or a thread ending without an answer,
// answers "Background worker crashed". Plugin commands and core commands run
// through this one road, so they share every thread rule.
void run_in_kind(Kind kind, Executor& exec, std::function<Answer()> work, Reply reply);

// Every command name the core answers, built or not. A name outside this list
// can never be registered.
std::span<const std::string_view> known_command_names();

class CommandTable {
 public:
  using Resolver = Reply;
  // Decodes the arguments, runs the body and answers; throws CommandError.
  using Handler = std::function<Answer(App&, const Payload&)>;

  // Registers a body. F is a plain function or lambda whose parameters are an
  // optional leading App& and then one decoded argument per key, in order.
  template <class F>
  void add(std::string_view name, Kind kind, F body, std::initializer_list<std::string_view> keys = {});

  // `args` describes what the handler decodes, for the command list.
  void add_handler(std::string_view name, Kind kind, Handler handler, std::vector<ArgInfo> args = {});

  bool contains(std::string_view name) const { return commands_.contains(std::string(name)); }
  std::vector<std::string> names() const;

  // Every known name in byte order, as the page's command list holds it:
  // {"name", "kind", "args": [{"key", "type", "optional"}], "built": true}
  // for a registered command, {"name", "args": [], "built": false} for one
  // that has no body yet.
  Json schema() const;

  // Runs the named command in its kind and resolves exactly once, on the main
  // thread. Returns false, without resolving, for a name the table does not
  // hold: the caller answers that with not_found_message.
  bool dispatch(App& app, Executor& exec, std::string_view name, Payload payload,
                Resolver resolve) const;

  static std::string not_found_message(std::string_view name);

 private:
  struct Entry {
    Kind kind;
    Handler handler;
    std::vector<ArgInfo> args;
  };
  static Answer run(const std::string& name, const Handler& handler, App& app, const Payload& payload);

  std::map<std::string, Entry, std::less<>> commands_;
};

// ---------------------------------------------------------------------------
// Binding a typed body to a command: its parameters say which keys decode to
// what; the same binder serves the core's table and the plugins.

namespace detail {

template <class T>
struct fn_traits : fn_traits<decltype(&T::operator())> {};
template <class R, class... A>
struct fn_traits<R (*)(A...)> {
  using result = R;
  using args = std::tuple<A...>;
};
template <class R, class... A>
struct fn_traits<R (&)(A...)> : fn_traits<R (*)(A...)> {};
template <class R, class... A>
struct fn_traits<R(A...)> : fn_traits<R (*)(A...)> {};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...) const> : fn_traits<R (*)(A...)> {};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...)> : fn_traits<R (*)(A...)> {};

template <class R>
Json to_answer(R&& value) {
  using V = std::decay_t<R>;
  if constexpr (arg_optional<V>::value) {
    return value ? Json(*value) : Json(nullptr);
  } else {
    return Json(std::forward<R>(value));
  }
}

// A body's parameters split into an optional leading App&, the decoded
// arguments, and an optional trailing Reply (a body that answers later).
template <class Tuple>
struct drop_app {
  using type = Tuple;
  static constexpr bool takes_app = false;
};
template <class... A>
struct drop_app<std::tuple<App&, A...>> {
  using type = std::tuple<A...>;
  static constexpr bool takes_app = true;
};

template <class Tuple, class Seq>
struct front_of;
template <class Tuple, std::size_t... I>
struct front_of<Tuple, std::index_sequence<I...>> {
  using type = std::tuple<std::tuple_element_t<I, Tuple>...>;
};

template <class Tuple, std::size_t N = std::tuple_size_v<Tuple>>
struct drop_reply {
  static constexpr bool takes_reply = std::is_same_v<std::decay_t<std::tuple_element_t<N - 1, Tuple>>, Reply>;
  using type = std::conditional_t<takes_reply, typename front_of<Tuple, std::make_index_sequence<N - 1>>::type, Tuple>;
};
template <class Tuple>
struct drop_reply<Tuple, 0> {
  static constexpr bool takes_reply = false;
  using type = Tuple;
};

template <class F>
struct body_shape {
  using all = typename fn_traits<F>::args;
  using after_app = drop_app<all>;
  using after_reply = drop_reply<typename after_app::type>;
  using decoded = typename after_reply::type;  // std::tuple of the decoded argument types
  using result = typename fn_traits<F>::result;
  static constexpr bool takes_app = after_app::takes_app;
  static constexpr bool takes_reply = after_reply::takes_reply;
  static constexpr std::size_t arity = std::tuple_size_v<decoded>;
};

// Decodes the keys in order, then calls the body with the app first (when it
// takes one) and `tail` last.
template <class F, class... A, std::size_t... I, class... Tail>
typename fn_traits<F>::result call_decoded(F& body, App& app, const ArgReader& reader,
                                           std::span<const std::string_view> keys, std::tuple<A...>*,
                                           std::index_sequence<I...>, Tail&&... tail) {
  using R = typename fn_traits<F>::result;
  (void)keys;  // unused by bodies without arguments
  // Braced initialisation evaluates left to right: keys decode in order, so
  // the first bad key decides the message.
  std::tuple<std::decay_t<A>...> decoded{reader.get<std::decay_t<A>>(keys[I])...};
  return std::apply(
      [&](auto&... a) -> R {
        if constexpr (body_shape<F>::takes_app) {
          return body(app, std::move(a)..., std::forward<Tail>(tail)...);
        } else {
          return body(std::move(a)..., std::forward<Tail>(tail)...);
        }
      },
      decoded);
}

template <class F, class... Tail>
typename fn_traits<F>::result call_body(F& body, App& app, const ArgReader& reader,
                                        std::span<const std::string_view> keys, Tail&&... tail) {
  using Shape = body_shape<F>;
  return call_decoded(body, app, reader, keys, static_cast<typename Shape::decoded*>(nullptr),
                      std::make_index_sequence<Shape::arity>{}, std::forward<Tail>(tail)...);
}

// The body's answer; null for a body that returns nothing. A body may write
// its answer out itself (a JsonText), when a value tree would cost more.
template <class F>
Answer answer_of(F& body, App& app, const ArgReader& reader, std::span<const std::string_view> keys) {
  using R = std::decay_t<typename fn_traits<F>::result>;
  if constexpr (std::is_void_v<R>) {
    call_body(body, app, reader, keys);
    return Answer::success(nullptr);
  } else if constexpr (std::is_same_v<R, base::JsonText>) {
    return Answer::success(call_body(body, app, reader, keys));
  } else if constexpr (std::is_same_v<R, std::string>) {
    return Answer::success_string(call_body(body, app, reader, keys));
  } else {
    return Answer::success(to_answer(call_body(body, app, reader, keys)));
  }
}

template <class... A>
std::vector<ArgInfo> arg_infos(std::span<const std::string_view> keys, std::tuple<A...>*) {
  std::vector<ArgInfo> out;
  std::size_t i = 0;
  (out.push_back(arg_info<std::decay_t<A>>(keys[i++])), ...);
  return out;
}

// The keys a body decodes, checked against its parameters.
template <class F>
std::vector<std::string_view> checked_keys(std::string_view name, std::initializer_list<std::string_view> keys) {
  std::vector<std::string_view> key_list(keys);
  if (key_list.size() != body_shape<F>::arity) {
    throw std::logic_error("command " + std::string(name) + ": argument keys do not match the body");
  }
  return key_list;
}

}  // namespace detail

template <class F>
void CommandTable::add(std::string_view name, Kind kind, F body,
                       std::initializer_list<std::string_view> keys) {
  static_assert(!detail::body_shape<F>::takes_reply, "a core command answers with its return value");
  std::vector<std::string_view> key_list = detail::checked_keys<F>(name, keys);
  auto args = detail::arg_infos(key_list, static_cast<typename detail::body_shape<F>::decoded*>(nullptr));
  std::string command(name);
  add_handler(
      name, kind,
      [body, key_list, command](App& app, const Payload& payload) mutable {
        ArgReader reader(command, payload);
        return detail::answer_of(body, app, reader, key_list);
      },
      std::move(args));
}

}  // namespace velmor
