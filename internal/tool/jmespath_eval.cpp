/*
 * Evaluates a compiled JMESPath expression by walking its node tree recursively against a JSON
 * value. Evaluate measures the input, refuses one nested too deeply and derives a budget from its
 * size; Eval then dispatches on the node kind and hands each intermediate result on as a Value
 * that points into existing JSON where it can. What goes into a new container passes through Take
 * and the finished container through Fresh, both drawing on that one budget. Calls look their
 * function up in a table, check count and types, and only then run it. The input and the
 * expression must stay alive until Evaluate returns.
 */
#include "internal/tool/jmespath_eval.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <numeric>
#include <utility>

#include "internal/tool/jmespath_node.h"

namespace quarvel::tool::jmespath {

using Json = nlohmann::json;

// Uses its own stack instead of recursion, because it runs before the depth has been checked. A
// value costs one unit, plus one for each full 16 bytes of its string or member name: {"a":[1,2]}
// measures 4 units (object, array, two numbers) at depth 2.
ValueSize Measure(const Json& value) {
  ValueSize size;
  // The objects and arrays being walked, outermost first, each with its next member or element:
  // as long as the nesting, however many values they hold.
  struct Open {
    const Json* container;
    Json::const_iterator next;
  };
  std::vector<Open> open;
  const auto visit = [&](const Json& json) {
    size.units += 1;
    if (json.is_string()) {
      size.units += static_cast<std::int64_t>(json.get_ref<const std::string&>().size() / 16);
    } else if (json.is_structured()) {
      open.push_back({&json, json.cbegin()});
      size.depth = std::max(size.depth, open.size());
    }
  };
  visit(value);
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.container->cend()) {
      open.pop_back();
      continue;
    }
    // The key must be read before the iterator advances below, and only for an object, since array
    // iterators have no key.
    if (top.container->is_object()) size.units += static_cast<std::int64_t>(top.next.key().size() / 16);
    // The iterator steps on before the child is visited, so that the walk resumes at the next
    // sibling once the child's own container is popped.
    const Json& child = *top.next++;
    visit(child);  // may grow open: top is not used after this
  }
  return size;
}

namespace {

// What an evaluation may build: eight times its input plus this allowance, in Measure's units.
constexpr std::int64_t kBuildAllowance = 1'000'000;
constexpr std::int64_t kBuildFactor = 8;

// Shared results for null and the two booleans. A Value pointing at them has no `hold`, so Own
// refuses it and they can never be moved from.
const Json kNullJson;
const Json kTrue(true);
const Json kFalse(false);

// A result: a part of the input, of the expression, or of a value built by this evaluation, which
// `hold` then keeps alive.
struct Value {
  // A default Value is therefore JSON null, which is what each `return {}` in the evaluator and
  // the functions yields.
  const Json* json = &kNullJson;
  // May own a larger value than `json` points at, such as a built array of which this is one
  // element; empty for parts of the input or of the expression.
  std::shared_ptr<Json> hold;

  const Json& operator*() const { return *json; }
  const Json* operator->() const { return json; }
};

// Shares the owner of the surrounding value, so an element stays valid after the Value of its
// array is gone.
Value Part(const Json& json, const Value& of) { return Value{&json, of.hold}; }
Value Boolean(bool b) { return Value{b ? &kTrue : &kFalse, nullptr}; }

// Numbers are true whatever their value, so 0 is truthy, while an empty string, array or object is
// not.
bool Truthy(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return j.get<bool>();
    case Json::value_t::string: return !j.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !j.empty();
    default: return true;
  }
}

// A number as an integer when it is one that a double holds exactly.
Json MakeNumber(double d) {
  // 3.0 becomes 3 and 2.5 stays a double. The bound also keeps the cast in range; infinity fails
  // it, and NaN fails the comparison with its own truncation.
  if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) return static_cast<std::int64_t>(d);
  return d;
}

const char* TypeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "number";
  }
}

// Code points of a UTF-8 text.
std::vector<std::string_view> CodePoints(const std::string& s) {
  // The pieces are views into `s`, which has to outlive them.
  std::vector<std::string_view> points;
  for (std::size_t i = 0; i < s.size();) {
    // Starting at one byte guarantees progress even on a stray continuation byte. Bytes of the
    // form 10xxxxxx then join the piece: the two bytes C3 A9 give one code point, because A9 & C0
    // is 80.
    std::size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
    points.emplace_back(s.data() + i, n);
    i += n;
  }
  return points;
}

// Exactly one side is meaningful: when `expression` is set, `value` keeps its default null, so
// `expression` must be tested first.
struct Argument {
  Value value;
  const Node* expression = nullptr;  // an &expression argument
};

class Evaluator;
using Arguments = std::vector<Argument>;
using Implementation = Value (*)(Evaluator& e, Arguments& args);

// Argument types a function accepts, as bits.
enum : unsigned {
  // The two typed-array bits are separate from kTakesArray because they require a look at the
  // elements. An empty array satisfies both of them.
  kTakesNumber = 1, kTakesString = 2, kTakesBoolean = 4, kTakesNull = 8, kTakesArray = 16, kTakesObject = 32, kTakesExpression = 64,
  kTakesArrayOfNumbers = 128, kTakesArrayOfStrings = 256,
  // Leaves out kTakesExpression, so even functions that take any value reject an & argument.
  kTakesAny = kTakesNumber | kTakesString | kTakesBoolean | kTakesNull | kTakesArray | kTakesObject,
};

struct Function {
  std::string_view name;
  unsigned types[3];      // of each parameter; a variadic function repeats its last
  std::size_t count;      // of parameters, the least for a variadic function
  bool variadic;
  Implementation call;
};

// Declared ahead because Call needs the lookup, while the table behind it refers to functions that
// use Evaluator's members.
const Function* FindFunction(std::string_view name);

// Serves one evaluation, with the remaining budget as its only state. The table functions call
// back into Eval, Take and Fresh, so nested work is charged to the same budget.
class Evaluator {
 public:
  explicit Evaluator(std::int64_t budget) : budget_(budget) {}

  // The result may point into `current` or `node` rather than own anything. Eval recurses as deep
  // as the expression nests, not as deep as the data.
  Value Eval(const Node& node, const Value& current) {
    switch (node.kind) {
      case NodeKind::Current: return current;
      case NodeKind::Field: {
        if (!current->is_object()) return {};
        const auto it = current->find(node.name);
        return it == current->end() ? Value{} : Part(*it, current);
      }
      case NodeKind::Index: return Index(node, current);
      case NodeKind::Slice: return Slice(node, current);
      // The left result becomes the current value of the right side. It is a temporary, but a part
      // taken from it copies its `hold` and so remains valid.
      case NodeKind::Subexpression: return Eval(node.children[1], Eval(node.children[0], current));
      case NodeKind::ListProjection:
      case NodeKind::ObjectProjection:
      case NodeKind::FilterProjection: return Projection(node, current);
      case NodeKind::Flatten: return Flatten(Eval(node.children[0], current));
      case NodeKind::MultiSelectList:
      case NodeKind::MultiSelectHash: return MultiSelect(node, current);
      // Points straight into the expression without a `hold`, so Take copies the literal instead
      // of moving it out of a shared expression.
      case NodeKind::Literal: return Value{&node.literal, nullptr};
      case NodeKind::Or: {
        // Yields the operand itself, not a boolean. The right side runs only when the left is
        // falsy, so its errors appear only then.
        Value left = Eval(node.children[0], current);
        return Truthy(*left) ? left : Eval(node.children[1], current);
      }
      case NodeKind::And: {
        Value left = Eval(node.children[0], current);
        return Truthy(*left) ? Eval(node.children[1], current) : left;
      }
      case NodeKind::Not: return Boolean(!Truthy(*Eval(node.children[0], current)));
      case NodeKind::Compare: return Compare(node, current);
      case NodeKind::Function: return Call(node, current);
      case NodeKind::ExpressionRef:
        // Reached only for a reference in another position, since Call unwraps those that are
        // direct arguments.
        throw Error(ErrorKind::InvalidType, "An expression reference (&) can only be a function argument");
    }
    return {};
  }

  // A value built by the evaluation. What it holds was counted as it was taken (Take), so only
  // its own top is counted here.
  Value Fresh(Json json) {
    // Has to read the string's length before `json` is moved away on the next step. A built string
    // of 1600 bytes costs 101 units, an array always 1.
    Spend(1 + (json.is_string() ? static_cast<std::int64_t>(json.get_ref<const std::string&>().size() / 16) : 0));
    auto hold = std::make_shared<Json>(std::move(json));
    // Braced initializers are evaluated left to right, so the pointer is read before `hold` is
    // moved.
    return Value{hold.get(), std::move(hold)};
  }

  // The value itself, to put into a value being built: moved when nothing else holds it.
  Json Take(Value v) {
    // A move costs nothing, as the value was charged while it was built. Callers must pass a
    // finished Value with std::move: a second copy of it raises the use count and forces a deep
    // copy.
    if (Json* own = Own(v)) return std::move(*own);
    // Charged before the copy is made, so a copy beyond the budget is refused without being
    // allocated.
    Spend(Measure(*v).units);
    return *v;
  }

  // The value, writable, when it was built by this evaluation and nothing else holds it.
  static Json* Own(Value& v) {
    // The pointer comparison rules out parts: an element of a built array shares that array's
    // owner, and moving it out would hollow the array for others.
    if (v.hold && v.hold.get() == v.json && v.hold.use_count() == 1) return v.hold.get();
    return nullptr;
  }

 private:
  // The budget is never refilled, even when intermediate values are dropped; spending it down to
  // exactly 0 is still allowed.
  void Spend(std::int64_t units) {
    budget_ -= units;
    if (budget_ < 0) throw Error(ErrorKind::InvalidValue, "The expression builds a result far larger than its input");
  }

  Value Index(const Node& node, const Value& current) {
    if (!current->is_array()) return {};
    const auto size = static_cast<std::int64_t>(current->size());
    // With 3 elements, -1 gives 2, the last one, while -4 gives -1 and so null.
    const std::int64_t i = node.index < 0 ? size + node.index : node.index;
    if (i < 0 || i >= size) return {};
    return Part((*current)[static_cast<std::size_t>(i)], current);
  }

  Value Slice(const Node& node, const Value& current) {
    if (!current->is_array()) return {};
    const auto size = static_cast<std::int64_t>(current->size());
    std::int64_t step = node.step.value_or(1);
    // Must come before the clamp and the loop, which would never advance with a step of 0.
    if (step == 0) throw Error(ErrorKind::InvalidValue, "A slice step cannot be 0");
    // A step longer than the array takes one element at most: bounding it keeps the sums below small.
    step = std::clamp(step, -(size + 1), size + 1);
    // Brings a given bound into the range the loop can use. A backward slice may stop at -1, just
    // before the first element, and start no later than the last. For 5 elements, [1:-1:2] runs
    // from 1 to 4 and takes 1 and 3; [::-1] runs from 4 down to -1 and takes all five.
    const auto bound = [&](std::optional<std::int64_t> given, std::int64_t fallback) {
      if (!given) return fallback;
      std::int64_t v = *given;
      if (v < 0) v = std::max(v + size, step < 0 ? std::int64_t{-1} : std::int64_t{0});
      else v = std::min(v, step < 0 ? size - 1 : size);
      return v;
    };
    const std::int64_t start = bound(node.start, step < 0 ? size - 1 : 0);
    const std::int64_t stop = bound(node.stop, step < 0 ? -1 : size);
    Json result = Json::array();
    for (std::int64_t i = start; step > 0 ? i < stop : i > stop; i += step) {
      // Part shares the owner of `current`, so Take copies the element and leaves the sliced array
      // intact.
      result.push_back(Take(Part((*current)[static_cast<std::size_t>(i)], current)));
    }
    return Fresh(std::move(result));
  }

  // Applies the right side to each element (each value of an object), keeping the results that
  // are not null; a filter first keeps only the elements for which its condition is truthy.
  Value Projection(const Node& node, const Value& current) {
    // Kept in a local for the whole loop, because `element` refers into it.
    const Value base = Eval(node.children[0], current);
    const bool object = node.kind == NodeKind::ObjectProjection;
    if (object ? !base->is_object() : !base->is_array()) return {};
    Json result = Json::array();
    // Iterating an object visits its values, which lets lists and objects share this loop.
    for (const Json& element : *base) {
      const Value item = Part(element, base);
      // children[2] is read only for a filter, hence the test of the kind first. The condition
      // sees the element as its current value.
      if (node.kind == NodeKind::FilterProjection && !Truthy(*Eval(node.children[2], item))) continue;
      Value r = Eval(node.children[1], item);
      // With ages 10 and 30, people[?age > `20`].name yields only the second name, and nothing for
      // an element lacking `name`. A result freshly built by the right side is moved, not copied.
      if (!r->is_null()) result.push_back(Take(std::move(r)));
    }
    return Fresh(std::move(result));
  }

  Value Flatten(Value base) {
    if (!base->is_array()) return {};
    // Yields a private array, moved or copied, whose elements can then be moved without further
    // charges. Only one level is opened: [1,[2,[3]]] becomes [1,2,[3]].
    Json source = Take(std::move(base));
    Json result = Json::array();
    for (Json& element : source) {
      if (!element.is_array()) result.push_back(std::move(element));
      else for (Json& inner : element) result.push_back(std::move(inner));
    }
    return Fresh(std::move(result));
  }

  Value MultiSelect(const Node& node, const Value& current) {
    // A null input gives null as a whole, whereas on other input a missing field stays in the
    // result as a null entry.
    if (current->is_null()) return {};
    const bool hash = node.kind == NodeKind::MultiSelectHash;
    Json result = hash ? Json::object() : Json::array();
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      Json item = Take(Eval(node.children[i], current));
      // keys[i] belongs to children[i]; when a key is repeated, the later child replaces the
      // earlier one.
      if (hash) result[node.keys[i]] = std::move(item);
      else result.push_back(std::move(item));
    }
    return Fresh(std::move(result));
  }

  Value Compare(const Node& node, const Value& current) {
    const Value left = Eval(node.children[0], current);
    const Value right = Eval(node.children[1], current);
    switch (node.comparator) {
      case Comparator::Equal: return Boolean(*left == *right);
      case Comparator::NotEqual: return Boolean(*left != *right);
      default: break;
    }
    // Equality works on all types, but ordering anything other than two numbers gives null instead
    // of an error.
    if (!left->is_number() || !right->is_number()) return {};
    switch (node.comparator) {
      case Comparator::Less: return Boolean(*left < *right);
      case Comparator::LessOrEqual: return Boolean(*left <= *right);
      case Comparator::Greater: return Boolean(*left > *right);
      default: return Boolean(*left >= *right);
    }
  }

  Value Call(const Node& node, const Value& current) {
    // The name and the argument count are checked before any argument is evaluated, so those
    // errors win over errors inside the arguments.
    const Function* f = FindFunction(node.name);
    if (!f) throw Error(ErrorKind::UnknownFunction, "Unknown function: " + node.name + "()");
    const std::size_t n = node.children.size();
    if (f->variadic ? n < f->count : n != f->count) {
      throw Error(ErrorKind::InvalidArity, node.name + "() takes " + (f->variadic ? "at least " : "") +
                                                std::to_string(f->count) + " argument(s), not " + std::to_string(n));
    }
    Arguments args(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Node& child = node.children[i];
      // The reference is not evaluated here; the function gets the node below the & and runs it
      // itself, once per element.
      if (child.kind == NodeKind::ExpressionRef) args[i].expression = &child.children[0];
      else args[i].value = Eval(child, current);
      // The third argument of merge() has i = 2 and a count of 1, so min(2, 0) selects types[0]
      // again.
      CheckType(node.name, i, f->types[std::min(i, f->count - 1)], args[i]);
    }
    return f->call(*this, args);
  }

  static void CheckType(const std::string& function, std::size_t i, unsigned types, const Argument& arg) {
    // Looks at the elements only when called for an array, and holds for an empty one.
    const auto all = [&](bool (Json::*is)() const noexcept) {
      return std::all_of(arg.value->begin(), arg.value->end(), [&](const Json& e) { return (e.*is)(); });
    };
    bool ok = false;
    // Comes first because the unused `value` of an expression argument would otherwise pass as
    // null.
    if (arg.expression) ok = types & kTakesExpression;
    else if (arg.value->is_number()) ok = types & kTakesNumber;
    else if (arg.value->is_string()) ok = types & kTakesString;
    else if (arg.value->is_boolean()) ok = types & kTakesBoolean;
    else if (arg.value->is_null()) ok = types & kTakesNull;
    else if (arg.value->is_object()) ok = types & kTakesObject;
    else ok = (types & kTakesArray) || ((types & kTakesArrayOfNumbers) && all(&Json::is_number)) ||
              ((types & kTakesArrayOfStrings) && all(&Json::is_string));
    if (!ok) {
      throw Error(ErrorKind::InvalidType, "Invalid type for argument " + std::to_string(i + 1) + " of " + function +
                                              "(): " + (arg.expression ? "expression" : TypeName(*arg.value)));
    }
  }

  std::int64_t budget_;
};

// The functions, each called with arguments of its declared types.

Value Abs(Evaluator& e, Arguments& a) { return e.Fresh(MakeNumber(std::fabs(a[0].value->get<double>()))); }
// Computes in double; MakeNumber then turns the result back into an integer, so ceil(1.2) is 2,
// not 2.0.
Value Ceil(Evaluator& e, Arguments& a) { return e.Fresh(MakeNumber(std::ceil(a[0].value->get<double>()))); }
Value Floor(Evaluator& e, Arguments& a) { return e.Fresh(MakeNumber(std::floor(a[0].value->get<double>()))); }

// An empty array sums to 0.
double Sum(const Json& numbers) {
  double sum = 0;
  for (const Json& n : numbers) sum += n.get<double>();
  return sum;
}
Value SumOf(Evaluator& e, Arguments& a) { return e.Fresh(MakeNumber(Sum(*a[0].value))); }
Value Avg(Evaluator& e, Arguments& a) {
  // Avoids dividing 0 by 0: the average of no numbers is null.
  if (a[0].value->empty()) return {};
  return e.Fresh(MakeNumber(Sum(*a[0].value) / static_cast<double>(a[0].value->size())));
}

Value Contains(Evaluator&, Arguments& a) {
  const Json& subject = *a[0].value;
  const Json& search = *a[1].value;
  // Elements are compared whole, so an array holding "ab" does not contain "a".
  if (subject.is_array()) return Boolean(std::find(subject.begin(), subject.end(), search) != subject.end());
  // A string never contains a value of another type; this answers false rather than raising a type
  // error.
  if (!search.is_string()) return Boolean(false);
  const auto& text = subject.get_ref<const std::string&>();
  const auto& part = search.get_ref<const std::string&>();
  return Boolean(std::search(text.begin(), text.end(), std::boyer_moore_searcher(part.begin(), part.end())) != text.end());
}

Value StartsWith(Evaluator&, Arguments& a) {
  return Boolean(a[0].value->get_ref<const std::string&>().starts_with(a[1].value->get_ref<const std::string&>()));
}
Value EndsWith(Evaluator&, Arguments& a) {
  return Boolean(a[0].value->get_ref<const std::string&>().ends_with(a[1].value->get_ref<const std::string&>()));
}

Value Join(Evaluator& e, Arguments& a) {
  const auto& glue = a[0].value->get_ref<const std::string&>();
  std::string joined;
  for (const Json& s : *a[1].value) {
    // Compares addresses, not contents, so a later element equal to the first still gets its glue.
    if (&s != &a[1].value->front()) joined += glue;
    joined += s.get_ref<const std::string&>();
  }
  return e.Fresh(std::move(joined));
}

Value Keys(Evaluator& e, Arguments& a) {
  Json keys = Json::array();
  // Walks the object in the same order as Values does, so the two results line up entry by entry.
  for (const auto& item : a[0].value->items()) keys.push_back(item.key());
  return e.Fresh(std::move(keys));
}
Value Values(Evaluator& e, Arguments& a) {
  Json values = Json::array();
  for (const Json& v : *a[0].value) values.push_back(e.Take(Part(v, a[0].value)));
  return e.Fresh(std::move(values));
}

Value Length(Evaluator& e, Arguments& a) {
  const Json& v = *a[0].value;
  // A string counts code points, not bytes; arrays and objects count elements or members.
  const std::size_t n = v.is_string() ? CodePoints(v.get_ref<const std::string&>()).size() : v.size();
  return e.Fresh(static_cast<std::int64_t>(n));
}

Value Map(Evaluator& e, Arguments& a) {
  Json results = Json::array();
  // Null results are kept, unlike in Projection, so the output has as many elements as the input.
  for (const Json& v : *a[1].value) results.push_back(e.Take(e.Eval(*a[0].expression, Part(v, a[1].value))));
  return e.Fresh(std::move(results));
}

// Keys of max, min, sort and their _by forms are all numbers or all strings, like the first one.
void CheckKey(const std::string& function, const Json& key, const Json& first) {
  // For the first element `key` and `first` are the same value, which rejects a boolean, null,
  // array or object key right away.
  if ((key.is_number() && first.is_number()) || (key.is_string() && first.is_string())) return;
  throw Error(ErrorKind::InvalidType, function + "() needs keys that are all numbers or all strings, got " + TypeName(key));
}

// The element of the array with the greatest (or least) key: the element itself when `key` is none.
Value Extreme(Evaluator& e, const Value& array, const Node* key, const std::string& function, bool greatest) {
  // Stays null when the array is empty.
  Value best;
  Value bestKey;
  for (const Json& element : *array) {
    Value item = Part(element, array);
    Value k = key ? e.Eval(*key, item) : item;
    const bool first = &element == &array->front();
    // On the first element `bestKey` is still null, so the key is checked against itself.
    CheckKey(function, *k, first ? *k : *bestKey);
    // The comparison is strict, so the earliest of equal keys wins: among keys 1, 3, 3 max_by
    // returns the second element.
    if (first || (greatest ? *bestKey < *k : *k < *bestKey)) {
      best = item;
      bestKey = k;
    }
  }
  return best;
}
Value Max(Evaluator& e, Arguments& a) { return Extreme(e, a[0].value, nullptr, "max", true); }
Value Min(Evaluator& e, Arguments& a) { return Extreme(e, a[0].value, nullptr, "min", false); }
Value MaxBy(Evaluator& e, Arguments& a) { return Extreme(e, a[0].value, a[1].expression, "max_by", true); }
Value MinBy(Evaluator& e, Arguments& a) { return Extreme(e, a[0].value, a[1].expression, "min_by", false); }

// The array ordered by the keys (the elements themselves when `key` is none), stable.
Value SortArray(Evaluator& e, const Value& array, const Node* key, const std::string& function) {
  // Each key is evaluated once up front, not again for each comparison; keys[i] belongs to element
  // i.
  std::vector<Value> keys;
  for (const Json& element : *array) {
    Value item = Part(element, array);
    keys.push_back(key ? e.Eval(*key, item) : item);
    // All keys must pass before sorting starts, so the comparison below never mixes numbers with
    // strings.
    CheckKey(function, *keys.back(), *keys.front());
  }
  // Sorts positions instead of elements, as the array is read-only here: keys 3, 1, 2 give the
  // order 1, 2, 0.
  std::vector<std::size_t> order(keys.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return *keys[x] < *keys[y]; });
  Json sorted = Json::array();
  for (const std::size_t i : order) sorted.push_back(e.Take(Part((*array)[i], array)));
  return e.Fresh(std::move(sorted));
}
Value Sort(Evaluator& e, Arguments& a) { return SortArray(e, a[0].value, nullptr, "sort"); }
Value SortBy(Evaluator& e, Arguments& a) { return SortArray(e, a[0].value, a[1].expression, "sort_by"); }

Value Merge(Evaluator& e, Arguments& a) {
  // The first object becomes the base, moved when nothing else holds it and copied otherwise.
  Json merged = e.Take(std::move(a[0].value));
  for (std::size_t i = 1; i < a.size(); ++i) {
    // Later arguments win, and nested objects are replaced whole: merging {"a":1,"b":2} with
    // {"b":3} gives {"a":1,"b":3}.
    for (const auto& item : a[i].value->items()) merged[item.key()] = e.Take(Part(item.value(), a[i].value));
  }
  return e.Fresh(std::move(merged));
}

Value NotNull(Evaluator&, Arguments& a) {
  for (const Argument& arg : a) {
    // Call has evaluated all arguments by now, so an error in a later one is raised even if the
    // first is not null.
    if (!arg.value->is_null()) return arg.value;
  }
  return {};
}

Value Reverse(Evaluator& e, Arguments& a) {
  if (a[0].value->is_string()) {
    // Reversing whole code points keeps the bytes of a multi-byte character in order.
    const auto points = CodePoints(a[0].value->get_ref<const std::string&>());
    std::string reversed;
    for (auto it = points.rbegin(); it != points.rend(); ++it) reversed += *it;
    return e.Fresh(std::move(reversed));
  }
  // A private array is needed because the reversal happens in place.
  Json reversed = e.Take(std::move(a[0].value));
  std::reverse(reversed.begin(), reversed.end());
  return e.Fresh(std::move(reversed));
}

Value ToArray(Evaluator& e, Arguments& a) {
  if (a[0].value->is_array()) return a[0].value;
  Json array = Json::array();
  array.push_back(e.Take(std::move(a[0].value)));
  return e.Fresh(std::move(array));
}

Value ToString(Evaluator& e, Arguments& a) {
  // A string comes back as it is, without the quotes that dump would add.
  if (a[0].value->is_string()) return a[0].value;
  // The -1 asks for compact output; the replace handler substitutes invalid UTF-8 where dump would
  // otherwise throw.
  return e.Fresh(a[0].value->dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A text in the form of a JSON number, else null.
Value ToNumber(Evaluator& e, Arguments& a) {
  const Json& v = *a[0].value;
  if (v.is_number()) return a[0].value;
  if (!v.is_string()) return {};
  const std::string& s = v.get_ref<const std::string&>();
  // The form is checked by hand because from_chars alone accepts texts such as "inf" and stops
  // quietly at trailing characters. A leading plus sign or a blank gives null.
  std::size_t i = s.starts_with('-') ? 1 : 0;
  const auto digits = [&] {
    const std::size_t begin = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - begin;
  };
  const std::size_t intStart = i;
  const std::size_t intDigits = digits();
  // "0" passes, but "01" does not.
  if (intDigits == 0 || (intDigits > 1 && s[intStart] == '0')) return {};
  bool integer = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    integer = false;
    if (digits() == 0) return {};
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    integer = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return {};
  }
  if (i != s.size()) return {};
  std::int64_t n = 0;
  // An integer too large for 64 bits, such as 9223372036854775808, fails here and is read as a
  // double below.
  if (integer && std::from_chars(s.data(), s.data() + s.size(), n).ec == std::errc()) return e.Fresh(n);
  double d = 0;
  // A number outside the range of a double, such as 1e999, gives null.
  if (std::from_chars(s.data(), s.data() + s.size(), d).ec != std::errc()) return {};
  return e.Fresh(d);
}

Value Type(Evaluator& e, Arguments& a) { return e.Fresh(TypeName(*a[0].value)); }

// The implementations rely on these declarations: they read their arguments without checking
// again, so widening a type or lowering a count here requires a change in the function too. merge,
// for instance, reads its first argument unconditionally and so needs the count of 1.
const Function kFunctions[] = {
    {"abs", {kTakesNumber}, 1, false, Abs},
    {"avg", {kTakesArrayOfNumbers}, 1, false, Avg},
    {"ceil", {kTakesNumber}, 1, false, Ceil},
    {"contains", {kTakesArray | kTakesString, kTakesAny}, 2, false, Contains},
    {"ends_with", {kTakesString, kTakesString}, 2, false, EndsWith},
    {"floor", {kTakesNumber}, 1, false, Floor},
    {"join", {kTakesString, kTakesArrayOfStrings}, 2, false, Join},
    {"keys", {kTakesObject}, 1, false, Keys},
    {"length", {kTakesString | kTakesArray | kTakesObject}, 1, false, Length},
    {"map", {kTakesExpression, kTakesArray}, 2, false, Map},
    {"max", {kTakesArrayOfNumbers | kTakesArrayOfStrings}, 1, false, Max},
    {"max_by", {kTakesArray, kTakesExpression}, 2, false, MaxBy},
    {"merge", {kTakesObject}, 1, true, Merge},
    {"min", {kTakesArrayOfNumbers | kTakesArrayOfStrings}, 1, false, Min},
    {"min_by", {kTakesArray, kTakesExpression}, 2, false, MinBy},
    {"not_null", {kTakesAny}, 1, true, NotNull},
    {"reverse", {kTakesString | kTakesArray}, 1, false, Reverse},
    {"sort", {kTakesArrayOfNumbers | kTakesArrayOfStrings}, 1, false, Sort},
    {"sort_by", {kTakesArray, kTakesExpression}, 2, false, SortBy},
    {"starts_with", {kTakesString, kTakesString}, 2, false, StartsWith},
    {"sum", {kTakesArrayOfNumbers}, 1, false, SumOf},
    {"to_array", {kTakesAny}, 1, false, ToArray},
    {"to_number", {kTakesAny}, 1, false, ToNumber},
    {"to_string", {kTakesAny}, 1, false, ToString},
    {"type", {kTakesAny}, 1, false, Type},
    {"values", {kTakesObject}, 1, false, Values},
};

const Function* FindFunction(std::string_view name) {
  for (const Function& f : kFunctions) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace

Json Evaluate(const Expression& expression, const Json& value) {
  const ValueSize size = Measure(value);
  // Must precede the evaluation, since copying, comparing and dumping JSON recurse with its
  // nesting.
  if (size.depth > kMaxJsonDepth) {
    throw Error(ErrorKind::InvalidValue, "The value is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  // An input of 4 units gets a budget of 1,000,032.
  Evaluator e(kBuildAllowance + kBuildFactor * size.units);
  // Take detaches the result, so the returned JSON refers neither to the input nor to the
  // expression. This last copy is charged as well.
  return e.Take(e.Eval(expression.Root(), Value{&value, nullptr}));
}

}  // namespace quarvel::tool::jmespath
