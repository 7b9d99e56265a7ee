#pragma once
// A page call's request headers as a command reads them: names in lower case and
// in byte order, a repeated name once with its values joined by ", ". Every name
// and value sits in one buffer with a small index of offsets beside it, so that
// building one per call costs two allocations, and a moved or copied set owns all
// its bytes (it may be read on any thread).

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qov::platform {

class CallHeaders {
 public:
  // One header as given: a name in any case, perhaps repeated.
  struct Field {
    std::string_view name;
    std::string_view value;
  };

  // Yields (name, value) views into the set, valid while it lives unchanged.
  class Iterator {
   public:
    using value_type = std::pair<std::string_view, std::string_view>;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;  // yields values, not references

    Iterator() = default;
    value_type operator*() const { return owner_->at(at_); }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const Iterator&) const = default;

   private:
    friend class CallHeaders;
    Iterator(const CallHeaders* owner, std::size_t at) : owner_(owner), at_(at) {}
    const CallHeaders* owner_ = nullptr;
    std::size_t at_ = 0;
  };

  CallHeaders() = default;
  // Names lower-cased; the values of a repeated name joined in the order given.
  explicit CallHeaders(std::span<const Field> fields);
  CallHeaders(std::initializer_list<Field> fields)
      : CallHeaders(std::span<const Field>(fields.begin(), fields.size())) {}

  // From any range of (name, value) pairs, such as a map of strings.
  template <class Pairs>
  static CallHeaders from(const Pairs& pairs) {
    std::vector<Field> fields;
    for (const auto& [name, value] : pairs) fields.push_back(Field{name, value});
    return CallHeaders(std::span<const Field>(fields));
  }

  // The value of the header of this lower-case name.
  std::optional<std::string_view> get(std::string_view lower_name) const;
  bool contains(std::string_view lower_name) const { return get(lower_name).has_value(); }

  std::size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, index_.size()); }

 private:
  // Offsets, not pointers: the buffer's bytes move with a short string.
  // The value follows its name directly.
  struct Entry {
    std::size_t at;
    std::size_t name_size;
    std::size_t value_size;
  };

  std::pair<std::string_view, std::string_view> at(std::size_t i) const {
    const Entry& e = index_[i];
    const char* name = text_.data() + e.at;
    return {std::string_view(name, e.name_size), std::string_view(name + e.name_size, e.value_size)};
  }

  std::string text_;
  std::vector<Entry> index_;
};

}  // namespace qov::platform
