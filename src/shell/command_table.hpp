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

namespace velmor {

enum class Kind {
  Main,        // on the main thread, answered before the handler returns
  Task,        // on the worker pool
  Pool,        // on the blocking pool
  Thread,      // on a fresh thread of its own, awaited from the blocking pool
  MainThread,  // on the main thread; the body starts its own worker and answers null
};

// One answer to the page: compact JSON on success, the message on failure.
struct Answer {
  bool ok = false;
  std::string text;

  static Answer success(const Json& value) { return {true, value.dump()}; }
  static Answer failure(std::string message) { return {false, std::move(message)}; }
  bool operator==(const Answer&) const = default;
};

// Every command name the core answers, built or not. A name outside this list
// can never be registered.
std::span<const std::string_view> known_command_names();

class CommandTable {
 public:
  using Resolver = std::function<void(Answer)>;
  // Decodes the arguments and runs the body; throws CommandError.
  using Handler = std::function<Json(App&, const Payload&)>;

  // Registers a body. F is a plain function or lambda whose parameters are an
  // optional leading App& and then one decoded argument per key, in order.
  template <class F>
  void add(std::string_view name, Kind kind, F body, std::initializer_list<std::string_view> keys = {});

  void add_handler(std::string_view name, Kind kind, Handler handler);

  bool contains(std::string_view name) const { return commands_.contains(std::string(name)); }
  std::vector<std::string> names() const;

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
  };
  static Answer run(const std::string& name, const Handler& handler, App& app, const Payload& payload);
  // run, and an answer even when the body ends abnormally.
  static Answer run_guarded(const std::string& name, const Handler& handler, App& app,
                            const Payload& payload);

  std::map<std::string, Entry, std::less<>> commands_;
};

// ---------------------------------------------------------------------------
// Binding a typed body to the table.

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

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class R>
Json to_answer(R&& value) {
  using V = std::decay_t<R>;
  if constexpr (is_optional<V>::value) {
    return value ? Json(*value) : Json(nullptr);
  } else {
    return Json(std::forward<R>(value));
  }
}

template <class Tuple>
struct first_is_app : std::false_type {};
template <class A0, class... A>
struct first_is_app<std::tuple<A0, A...>> : std::is_same<A0, App&> {};

template <class F, class... A, std::size_t... I>
Json call_decoded(F& body, App& app, const ArgReader& reader,
                  std::span<const std::string_view> keys, std::index_sequence<I...>) {
  using R = typename fn_traits<F>::result;
  (void)keys;  // unused by bodies without arguments
  // Braced initialisation evaluates left to right: keys decode in order, so
  // the first bad key decides the message.
  std::tuple<std::decay_t<A>...> decoded{reader.get<std::decay_t<A>>(keys[I])...};
  auto invoke = [&]() -> decltype(auto) {
    if constexpr (first_is_app<typename fn_traits<F>::args>::value) {
      return std::apply([&](auto&... a) -> R { return body(app, std::move(a)...); }, decoded);
    } else {
      return std::apply([&](auto&... a) -> R { return body(std::move(a)...); }, decoded);
    }
  };
  if constexpr (std::is_void_v<R>) {
    invoke();
    return Json(nullptr);
  } else {
    return to_answer(invoke());
  }
}

template <class Tuple>
struct drop_app {
  using type = Tuple;
};
template <class... A>
struct drop_app<std::tuple<App&, A...>> {
  using type = std::tuple<A...>;
};

template <class F, class Tuple>
struct binder;
template <class F, class... A>
struct binder<F, std::tuple<A...>> {
  static Json call(F& body, App& app, const ArgReader& reader, std::span<const std::string_view> keys) {
    return call_decoded<F, A...>(body, app, reader, keys, std::index_sequence_for<A...>{});
  }
  static constexpr std::size_t arity = sizeof...(A);
};

}  // namespace detail

template <class F>
void CommandTable::add(std::string_view name, Kind kind, F body,
                       std::initializer_list<std::string_view> keys) {
  using Args = typename detail::drop_app<typename detail::fn_traits<F>::args>::type;
  using B = detail::binder<F, Args>;
  std::vector<std::string_view> key_list(keys);
  if (key_list.size() != B::arity) {
    throw std::logic_error("command " + std::string(name) + ": argument keys do not match the body");
  }
  std::string command(name);
  add_handler(name, kind, [body, key_list, command](App& app, const Payload& payload) mutable {
    ArgReader reader(command, payload);
    return B::call(body, app, reader, key_list);
  });
}

}  // namespace velmor
