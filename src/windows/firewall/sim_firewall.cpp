/*
 * Imitates the firewall's COM objects over a SimStore, so that callers of the COM interfaces can
 * run without the real firewall and can be made to see chosen failures. SimRuntime opens a policy
 * object; that gives out the rule collection and new, detached rules, and a rule enters the store
 * when it is passed to the collection's add(). The objects made from one policy share a Context
 * with the store and the fault list. Their operations ask the fault list first, then copy data out
 * of the store or change it inside a callback that runs under the store's lock.
 */
#include "windows/firewall/sim_firewall.hpp"

#include <algorithm>
#include <utility>

#include "core/text/ascii.hpp"

namespace kesp::windows::firewall::sim {

namespace model = core::model;

namespace {

ComFailure failure_of(std::uint32_t hresult, std::string description = {}) {
  // An empty description means the system's text is wanted. For a code that system_message() does
  // not know, the description stays empty.
  if (description.empty()) description = system_message(hresult);
  return ComFailure{hresult, std::move(description), {}};
}

std::unexpected<ComFailure> fail(std::uint32_t hresult) {
  return std::unexpected<ComFailure>(failure_of(hresult));
}

bool valid_profile_type(std::int32_t t) {
  // Only these three values pass; zero and anything else are refused by the policy calls with
  // kEInvalidArg.
  return t == kProfileDomain || t == kProfilePrivate || t == kProfilePublic;
}

model::NetworkKind network_of(std::int32_t profile_type) {
  switch (profile_type) {
    case kProfilePrivate:
      return model::NetworkKind::Private;
    case kProfilePublic:
      return model::NetworkKind::Public;
    default:
      // Any other value lands on Domain, so callers check valid_profile_type() first; without that
      // check a bad type would read or change the domain policy.
      return model::NetworkKind::Domain;
  }
}

// What Windows refuses when a field is set: '|' in the three texts it keeps for itself, values
// outside the enumerations, ports on a protocol without ports.
bool has_bar(std::string_view s) { return s.find('|') != std::string_view::npos; }

class SimRule;

// Shared by the objects of one runtime.
struct Context {
  // Both pointers lead to non-const objects, so a shared const Context still lets its holders
  // update the store and count calls.
  std::shared_ptr<SimStore> store;
  std::shared_ptr<SimFaults> faults;

  // A fault for `call`: gives the failure to report, or nothing; `effect` says whether the call
  // must still do its work.
  std::optional<SimFaults::Hit> hit(std::string_view call, std::string_view rule = {}) const {
    return faults->check(call, rule);
  }
};

// A rule object is either detached (no id, its values live only here) or live (its id names a
// store entry). Getters answer from the object's own copy in both states. A live object therefore
// doesn't see changes made through other objects until one of its own setters succeeds and
// refreshes the copy.
class SimRule final : public RuleObject {
 public:
  SimRule(std::shared_ptr<const Context> ctx, std::optional<std::uint64_t> id, model::FwRule r)
      : ctx_(std::move(ctx)), id_(id), rule_(std::move(r)) {}

  // A new NetFwRule: Windows' defaults.
  static std::unique_ptr<SimRule> fresh(std::shared_ptr<const Context> ctx) {
    // The name stays empty here, and add() refuses an empty name, so set_name() has to come before
    // add().
    model::FwRule r;
    r.direction = model::Direction::In;
    r.action = model::Action::Allow;
    r.protocol = model::Protocol::kAnyNumber;
    r.enabled = false;
    r.profiles = model::FwRule::kAllProfiles;
    return std::make_unique<SimRule>(std::move(ctx), std::nullopt, std::move(r));
  }

  const model::FwRule& value() const { return rule_; }
  // Turns a detached object into a live one; from here on the setters go to the store entry with
  // this id.
  void bind(std::uint64_t id) { id_ = id; }

  ComResult<std::string> name() override { return get("Name", rule_.name); }
  ComResult<std::string> description() override { return get("Description", rule_.description); }
  ComResult<std::string> grouping() override { return get("Grouping", rule_.grouping); }
  ComResult<std::string> application_name() override {
    // A rule without an application reads as an empty string, and setting an empty string clears
    // it again, so the two forms convert both ways.
    return get("ApplicationName", rule_.application.value_or(""));
  }
  ComResult<std::string> service_name() override {
    return get("ServiceName", rule_.service.value_or(""));
  }
  ComResult<std::int32_t> direction() override {
    // Direction is 1 for in and 2 for out, while action() uses 1 for allow and 0 for block; the
    // setters accept just these numbers.
    return get("Direction", rule_.direction == model::Direction::In ? 1 : 2);
  }
  ComResult<std::int32_t> action() override {
    return get("Action", rule_.action == model::Action::Allow ? 1 : 0);
  }
  ComResult<std::int32_t> protocol() override { return get("Protocol", rule_.protocol); }
  // Windows gives "*" for a rule that takes any port or address.
  ComResult<std::string> local_ports() override {
    return get("LocalPorts", star(rule_.local_ports));
  }
  ComResult<std::string> remote_ports() override {
    return get("RemotePorts", star(rule_.remote_ports));
  }
  ComResult<std::string> remote_addresses() override {
    return get("RemoteAddresses", star(rule_.remote_addresses));
  }
  ComResult<std::int16_t> enabled() override {
    return get("Enabled", rule_.enabled ? kVariantTrue : kVariantFalse);
  }
  ComResult<std::int32_t> profiles() override { return get("Profiles", rule_.profiles); }

  ComStatus set_name(std::string_view v) override {
    // The value is checked before put() asks for a fault, so a refused value is not counted as a
    // call and uses up no fault.
    if (v.empty() || has_bar(v)) return fail(kEInvalidArg);
    return put("Name", [&](model::FwRule& r) { r.name = std::string(v); });
  }
  ComStatus set_description(std::string_view v) override {
    if (has_bar(v)) return fail(kEInvalidArg);
    return put("Description", [&](model::FwRule& r) { r.description = std::string(v); });
  }
  ComStatus set_grouping(std::string_view v) override {
    if (has_bar(v)) return fail(kEInvalidArg);
    return put("Grouping", [&](model::FwRule& r) { r.grouping = std::string(v); });
  }
  ComStatus set_application_name(std::string_view v) override {
    return put("ApplicationName", [&](model::FwRule& r) {
      r.application = v.empty() ? std::nullopt : std::optional<std::string>(v);
    });
  }
  ComStatus set_service_name(std::string_view v) override {
    return put("ServiceName", [&](model::FwRule& r) {
      r.service = v.empty() ? std::nullopt : std::optional<std::string>(v);
    });
  }
  ComStatus set_direction(std::int32_t v) override {
    if (v != 1 && v != 2) return fail(kEInvalidArg);
    return put("Direction", [&](model::FwRule& r) {
      r.direction = v == 1 ? model::Direction::In : model::Direction::Out;
    });
  }
  ComStatus set_action(std::int32_t v) override {
    if (v != 0 && v != 1) return fail(kEInvalidArg);
    return put("Action", [&](model::FwRule& r) {
      r.action = v == 1 ? model::Action::Allow : model::Action::Block;
    });
  }
  ComStatus set_protocol(std::int32_t v) override {
    // The range includes both ends: 0 and kAnyNumber are accepted.
    if (v < 0 || v > model::Protocol::kAnyNumber) return fail(kEInvalidArg);
    return put("Protocol", [&](model::FwRule& r) { r.protocol = v; });
  }
  ComStatus set_local_ports(std::string_view v) override {
    // Whether ports are allowed depends on the protocol this object holds now, so a caller has to
    // set TCP or UDP before it sets a port list.
    if (!ports_allowed(v)) return fail(kEInvalidArg);
    return put("LocalPorts", [&](model::FwRule& r) { r.local_ports = unstar(v); });
  }
  ComStatus set_remote_ports(std::string_view v) override {
    if (!ports_allowed(v)) return fail(kEInvalidArg);
    return put("RemotePorts", [&](model::FwRule& r) { r.remote_ports = unstar(v); });
  }
  ComStatus set_remote_addresses(std::string_view v) override {
    return put("RemoteAddresses", [&](model::FwRule& r) { r.remote_addresses = unstar(v); });
  }
  ComStatus set_enabled(std::int16_t v) override {
    // Any non-zero value turns the rule on. After a put of 1, enabled() gives kVariantTrue, not
    // the 1 that was passed.
    return put("Enabled", [&](model::FwRule& r) { r.enabled = v != 0; });
  }
  ComStatus set_profiles(std::int32_t v) override {
    // A rule must apply to some profile, so 0 is refused; other values are stored as they come.
    if (v == 0) return fail(kEInvalidArg);
    return put("Profiles", [&](model::FwRule& r) { r.profiles = v; });
  }

 private:
  // The model keeps "any" as an empty string and COM shows it as "*". Setting "*" stores "", which
  // reads back as "*"; "80" passes through unchanged both ways.
  static std::string star(const std::string& s) { return s.empty() ? "*" : s; }
  static std::string unstar(std::string_view s) {
    return s == "*" ? std::string() : std::string(s);
  }

  bool ports_allowed(std::string_view v) const {
    // Both spellings of "any port" are fine for every protocol; a real list needs protocol 6 (TCP)
    // or 17 (UDP).
    if (v.empty() || v == "*") return true;
    return rule_.protocol == 6 || rule_.protocol == 17;
  }

  template <class T>
  ComResult<T> get(std::string_view property, T value) {
    // Builds the name that faults are matched against: "Name" becomes "INetFwRule::get_Name".
    std::string call = "INetFwRule::get_" + std::string(property);
    // A getter has no work to do, so a fault makes it fail whatever its take_effect says.
    if (auto h = ctx_->hit(call, rule_.name)) return std::unexpected(std::move(h->failure));
    return value;
  }

  // A detached object only keeps the value; a live one changes the stored rule too.
  ComStatus put(std::string_view property, const std::function<void(model::FwRule&)>& apply) {
    std::string call = "INetFwRule::put_" + std::string(property);
    // Asked before the change is applied, so a fault limited to one rule sees the old name: when
    // "A" is renamed to "B", put_Name is matched against "A".
    auto h = ctx_->hit(call, rule_.name);
    if (h && !h->take_effect) return std::unexpected(std::move(h->failure));
    if (id_) {
      const std::uint64_t id = *id_;
      auto done = ctx_->store->update([&](SimDocument& doc) -> ComStatus {
        // Looked up by id rather than by name, because names may repeat and may change while this
        // object is alive.
        auto it = std::find_if(doc.rules.begin(), doc.rules.end(),
                               [&](const SimEntry& e) { return e.id == id; });
        // The rule was removed after this object was obtained. Setters then fail with this code,
        // though getters still answer from the copy.
        if (it == doc.rules.end()) return fail(kFileNotFound);
        apply(it->rule);
        // Takes over the whole stored rule, so changes made to its other fields through other
        // objects show up here too.
        rule_ = it->rule;
        return {};
      });
      // A real failure wins over the injected one; the take_effect fault is reported only when the
      // work was done.
      if (!done) return done;
    } else {
      apply(rule_);
    }
    if (h) return std::unexpected(std::move(h->failure));
    return {};
  }

  std::shared_ptr<const Context> ctx_;
  std::optional<std::uint64_t> id_;
  model::FwRule rule_;
};

// Walks a copy of the rules taken when it was made, so rules added or removed during the walk
// neither appear nor vanish, and no lock is held between steps.
class SimEnumerator final : public RuleEnumerator {
 public:
  SimEnumerator(std::shared_ptr<const Context> ctx, std::vector<SimEntry> entries)
      : ctx_(std::move(ctx)), entries_(std::move(entries)) {}

  ComResult<EnumStep> next() override {
    // The call that finds the end is counted too: with two rules a full walk makes three Next
    // calls, so a fault on the third hits the end step.
    if (auto h = ctx_->hit("IEnumVARIANT::Next")) return std::unexpected(std::move(h->failure));
    EnumStep step;
    // The position doesn't move here, so further calls keep reporting the end.
    if (at_ >= entries_.size()) {
      step.end = true;
      return step;
    }
    SimEntry& e = entries_[at_++];
    // The rule is moved out of the copy, which works because the walk goes forward only. The new
    // object is live through the entry's id.
    step.rule = std::make_unique<SimRule>(ctx_, e.id, std::move(e.rule));
    return step;
  }

 private:
  std::shared_ptr<const Context> ctx_;
  std::vector<SimEntry> entries_;
  std::size_t at_ = 0;
};

class SimRules final : public RulesCollection {
 public:
  explicit SimRules(std::shared_ptr<const Context> ctx) : ctx_(std::move(ctx)) {}

  ComResult<std::int32_t> count() override {
    if (auto h = ctx_->hit("INetFwRules::Count")) return std::unexpected(std::move(h->failure));
    std::int32_t n = 0;
    auto read = ctx_->store->read([&](const SimDocument& doc) {
      // The COM count is a signed 32-bit number, so a larger size is capped at 2147483647 instead
      // of turning negative.
      n = static_cast<std::int32_t>(std::min<std::size_t>(doc.rules.size(), 0x7FFFFFFF));
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return n;
  }

  ComResult<std::unique_ptr<RuleEnumerator>> new_enum() override {
    if (auto h = ctx_->hit("INetFwRules::_NewEnum")) return std::unexpected(std::move(h->failure));
    // A second, separate point of failure, reached only when _NewEnum itself passed. It writes its
    // own call name into the failure, so a caller can tell the two apart.
    if (auto h = ctx_->hit("IEnumVARIANT cast")) {
      h->failure.call = "IEnumVARIANT cast";
      return std::unexpected(std::move(h->failure));
    }
    std::vector<SimEntry> entries;
    auto read = ctx_->store->read([&](const SimDocument& doc) { entries = doc.rules; });
    if (!read) return std::unexpected(std::move(read.error()));
    return std::make_unique<SimEnumerator>(ctx_, std::move(entries));
  }

  ComStatus add(RuleObject& rule) override {
    // A rule object of another implementation gives null here; it is matched against faults with
    // an empty name and then refused with kEInvalidArg.
    auto* sim_rule = dynamic_cast<SimRule*>(&rule);
    auto h = ctx_->hit("INetFwRules::Add", sim_rule != nullptr ? sim_rule->value().name : "");
    if (h && !h->take_effect) return std::unexpected(std::move(h->failure));
    if (sim_rule == nullptr || sim_rule->value().name.empty()) return fail(kEInvalidArg);
    std::uint64_t id = 0;
    auto done = ctx_->store->update([&](SimDocument& doc) -> ComStatus {
      // Ids only count up and are not handed out again after a removal, so an old object can't
      // come to point at a newer rule. The first rule of a new store gets 1, the next 2.
      id = doc.next_id++;
      // Names are not compared, so a second rule of the same name is simply appended. Adding the
      // same object twice stores two entries, and the object then follows the second.
      doc.rules.push_back(SimEntry{id, sim_rule->value()});
      return {};
    });
    if (!done) return done;
    // Done only after the update succeeded; otherwise the object would hold an id that the store
    // doesn't have.
    sim_rule->bind(id);
    if (h) return std::unexpected(std::move(h->failure));
    return {};
  }

  // Every rule of that name goes; a name that no rule has is no error.
  ComStatus remove(std::string_view name) override {
    auto h = ctx_->hit("INetFwRules::Remove", name);
    if (h && !h->take_effect) return std::unexpected(std::move(h->failure));
    auto done = ctx_->store->update([&](SimDocument& doc) -> ComStatus {
      // Names match with ASCII case ignored, so removing "web" also takes "Web".
      std::erase_if(doc.rules, [&](const SimEntry& e) {
        return core::text::iequals_ascii(e.rule.name, name);
      });
      return {};
    });
    if (!done) return done;
    if (h) return std::unexpected(std::move(h->failure));
    return {};
  }

  ComResult<std::unique_ptr<RuleObject>> item(std::string_view name) override {
    if (auto h = ctx_->hit("INetFwRules::Item", name)) {
      return std::unexpected(std::move(h->failure));
    }
    std::optional<SimEntry> found;
    auto read = ctx_->store->read([&](const SimDocument& doc) {
      for (const auto& e : doc.rules) {
        if (core::text::iequals_ascii(e.rule.name, name)) {
          // Takes the first match in the order added, whereas remove() takes all of them. The
          // entry is copied because the document may be used only inside the callback.
          found = e;
          return;
        }
      }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (!found) return fail(kFileNotFound);
    return std::make_unique<SimRule>(ctx_, found->id, std::move(found->rule));
  }

 private:
  std::shared_ptr<const Context> ctx_;
};

class SimPolicy final : public PolicyObject {
 public:
  explicit SimPolicy(std::shared_ptr<const Context> ctx) : ctx_(std::move(ctx)) {}

  ComResult<std::unique_ptr<RulesCollection>> rules() override {
    if (auto h = ctx_->hit("INetFwPolicy2::Rules")) return std::unexpected(std::move(h->failure));
    return std::make_unique<SimRules>(ctx_);
  }
  ComResult<std::unique_ptr<RuleObject>> create_rule() override {
    if (auto h = ctx_->hit("NetFwRule")) return std::unexpected(std::move(h->failure));
    // The new rule is detached: nothing reaches the store until it is passed to add().
    return SimRule::fresh(ctx_);
  }

  ComResult<std::int16_t> firewall_enabled(std::int32_t t) override {
    return get<std::int16_t>("get_FirewallEnabled", t, [](const model::NetworkPolicy& p) {
      return p.firewall_enabled ? kVariantTrue : kVariantFalse;
    });
  }
  ComResult<std::int32_t> default_inbound_action(std::int32_t t) override {
    return get<std::int32_t>("get_DefaultInboundAction", t, [](const model::NetworkPolicy& p) {
      return p.default_inbound_action == model::Action::Allow ? 1 : 0;
    });
  }
  ComResult<std::int32_t> default_outbound_action(std::int32_t t) override {
    return get<std::int32_t>("get_DefaultOutboundAction", t, [](const model::NetworkPolicy& p) {
      return p.default_outbound_action == model::Action::Allow ? 1 : 0;
    });
  }
  ComStatus set_firewall_enabled(std::int32_t t, std::int16_t v) override {
    return put("put_FirewallEnabled", t,
               [v](model::NetworkPolicy& p) { p.firewall_enabled = v != 0; });
  }
  ComStatus set_default_inbound_action(std::int32_t t, std::int32_t v) override {
    // The value is checked before the fault list is asked, but the profile type only after it,
    // inside put().
    if (v != 0 && v != 1) return fail(kEInvalidArg);
    return put("put_DefaultInboundAction", t, [v](model::NetworkPolicy& p) {
      p.default_inbound_action = v == 1 ? model::Action::Allow : model::Action::Block;
    });
  }
  ComStatus set_default_outbound_action(std::int32_t t, std::int32_t v) override {
    if (v != 0 && v != 1) return fail(kEInvalidArg);
    return put("put_DefaultOutboundAction", t, [v](model::NetworkPolicy& p) {
      p.default_outbound_action = v == 1 ? model::Action::Allow : model::Action::Block;
    });
  }

 private:
  // Shared by the three policy getters: finds the policy stored for the profile and lets `pick`
  // turn it into the COM value.
  template <class T, class F>
  ComResult<T> get(std::string_view property, std::int32_t t, F pick) {
    if (auto h = ctx_->hit("INetFwPolicy2::" + std::string(property))) {
      return std::unexpected(std::move(h->failure));
    }
    if (!valid_profile_type(t)) return fail(kEInvalidArg);
    // Stays empty when the document holds no policy for this network, which is reported as kEFail
    // and not as a default value.
    std::optional<T> value;
    auto read = ctx_->store->read([&](const SimDocument& doc) {
      for (const auto& p : doc.policies) {
        if (p.network == network_of(t)) {
          value = pick(p);
          return;
        }
      }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (!value) return fail(kEFail);
    return *value;
  }

  // The counterpart of get() for setters. As in the rule setters, a take_effect fault is reported
  // only after the store was changed, and a real failure comes before it.
  ComStatus put(std::string_view property, std::int32_t t,
                const std::function<void(model::NetworkPolicy&)>& apply) {
    auto h = ctx_->hit("INetFwPolicy2::" + std::string(property));
    if (h && !h->take_effect) return std::unexpected(std::move(h->failure));
    if (!valid_profile_type(t)) return fail(kEInvalidArg);
    auto done = ctx_->store->update([&](SimDocument& doc) -> ComStatus {
      for (auto& p : doc.policies) {
        if (p.network == network_of(t)) {
          apply(p);
          return {};
        }
      }
      // Failing inside the callback makes the store drop the change.
      return fail(kEFail);
    });
    if (!done) return done;
    if (h) return std::unexpected(std::move(h->failure));
    return {};
  }

  std::shared_ptr<const Context> ctx_;
};

}  // namespace

SimDocument SimDocument::initial() {
  SimDocument doc;
  // The policies have to be filled in, since the policy getters and setters never create a missing
  // one. The id counter and the empty rule list come from the member defaults.
  doc.policies = model::initial_network_policies();
  return doc;
}

ComStatus MemorySimStore::read(const std::function<void(const SimDocument&)>& look) {
  std::lock_guard lock(mutex_);
  // Runs with the mutex held, and the mutex is not recursive, so `look` must not call the store
  // again or keep a reference to the document.
  look(doc_);
  return {};
}

ComStatus MemorySimStore::update(const std::function<ComStatus(SimDocument&)>& change) {
  std::lock_guard lock(mutex_);
  // The change works on a copy that replaces the document only on success, so a callback that
  // fails halfway leaves no trace.
  SimDocument copy = doc_;
  auto done = change(copy);
  if (done) doc_ = std::move(copy);
  return done;
}

std::string system_message(std::uint32_t hresult) {
  switch (hresult) {
    case kSOk:
      return "The operation completed successfully.";
    case kENotImpl:
      return "Not implemented";
    case kEPointer:
      return "Invalid pointer";
    case kEFail:
      return "Unspecified error";
    case kEInvalidArg:
      return "The parameter is incorrect.";
    case kEAccessDenied:
      return "Access is denied.";
    case kFileNotFound:
      return "The system cannot find the file specified.";
    case kElementNotFound:
      return "Element not found.";
    case kRpcEChangedMode:
      return "Cannot change thread mode after it is set.";
    default:
      // An empty text for an unknown code, so that no wrong message is made up.
      return {};
  }
}

void SimFaults::add(SimFault fault) {
  std::lock_guard lock(mutex_);
  // The entry's own counter starts at 0, so `nth` counts from this moment, whatever was called
  // before.
  entries_.push_back(Entry{std::move(fault), 0});
  any_ = true;
}

void SimFaults::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  counts_.clear();
  any_ = false;
}

std::optional<SimFaults::Hit> SimFaults::check(std::string_view call, std::string_view rule) {
  std::lock_guard lock(mutex_);
  // With no fault set the call is not counted either, so calls() stays at 0 for it.
  if (!any_) return std::nullopt;
  auto counted =
      std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == call; });
  if (counted == counts_.end()) {
    // Counted before any fault is matched, so calls() includes the calls that pass without a
    // failure.
    counts_.emplace_back(std::string(call), 1);
  } else {
    ++counted->second;
  }
  for (auto& e : entries_) {
    if (e.fault.call != call) continue;
    // A fault limited to a rule never fires for calls that give no rule name, such as
    // INetFwRules::Count, because they arrive here with an empty one.
    if (!e.fault.rule.empty() && !core::text::iequals_ascii(e.fault.rule, rule)) continue;
    ++e.seen;
    // With nth = 2 the first matching call passes, the second fails and later ones pass again;
    // with 0 each one fails.
    if (e.fault.nth != 0 && e.seen != e.fault.nth) continue;
    // The first entry that fires ends the search, so entries after it don't count this call. Their
    // order in the list therefore matters when several faults name the same call.
    return Hit{failure_of(e.fault.hresult, e.fault.description), e.fault.take_effect};
  }
  return std::nullopt;
}

std::uint64_t SimFaults::calls(std::string_view call) const {
  std::lock_guard lock(mutex_);
  for (const auto& c : counts_) {
    if (c.first == call) return c.second;
  }
  return 0;
}

SimRuntime::SimRuntime(std::shared_ptr<SimStore> store, std::shared_ptr<SimFaults> faults)
    : store_(std::move(store)), faults_(std::move(faults)) {}

ComResult<bool> SimRuntime::init_thread() {
  if (auto h = faults_->check("CoInitializeEx")) {
    // In COM this code means the thread was already initialised with another threading model. It
    // is given as false and not as a failure; true means the initialisation succeeded.
    if (h->failure.hresult == kRpcEChangedMode) return false;
    return std::unexpected(std::move(h->failure));
  }
  return true;
}

ComResult<std::unique_ptr<PolicyObject>> SimRuntime::open_policy() {
  if (auto h = faults_->check("NetFwPolicy2")) return std::unexpected(std::move(h->failure));
  // Every policy gets its own Context over the same store and faults. The objects made from it
  // share ownership, so a rule or enumerator stays usable after the policy or the runtime is gone.
  auto ctx = std::make_shared<const Context>(Context{store_, faults_});
  return std::make_unique<SimPolicy>(std::move(ctx));
}

}  // namespace kesp::windows::firewall::sim
