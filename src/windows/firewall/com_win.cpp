// The Windows Firewall COM glue: the interfaces of com_api.hpp over INetFwPolicy2, INetFwRules,
// INetFwRule and IEnumVARIANT. Every interface, BSTR and VARIANT has an owner that releases it.

// clang-format off
#include <initguid.h>  // this source defines the firewall CLSIDs and IIDs
#include <windows.h>
#include <oleauto.h>
#include <netfw.h>
// clang-format on

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/os/error.hpp"
#include "core/text/utf8.hpp"
#include "windows/firewall/com_api.hpp"
#include "windows/firewall/windows_firewall.hpp"

namespace kesp::windows::firewall {
namespace {

// IRestrictedErrorInfo (restrictederrorinfo.h), which mingw-w64 does not ship.
// {82BA7092-4C88-427D-A7BC-16DD93FEB67E}
constexpr IID kIidRestrictedErrorInfo = {
    0x82ba7092, 0x4c88, 0x427d, {0xa7, 0xbc, 0x16, 0xdd, 0x93, 0xfe, 0xb6, 0x7e}};
// COM interfaces are released, never deleted, so they have no virtual destructor.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
// Calls go through the vtable by position, so these methods must keep this order and these
// signatures after the three of IUnknown. Reordering them would compile and then call the wrong
// function.
struct RestrictedErrorInfo : IUnknown {
  // Each BSTR handed out here belongs to the caller, which has to free it.
  virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error,
                                                    BSTR* restricted_description,
                                                    BSTR* capability_sid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Owns one reference to a COM interface. It never calls AddRef: it takes over the reference that a
// call has put through put() or put_void(), and releases it once. It can be moved but not copied,
// so two owners can't release the same reference.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    // Without this test a move onto itself would release the reference it is meant to keep.
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }

  void reset() {
    // The field is null before Release runs, so code reached from the release can't find the dying
    // pointer here.
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  // Callees overwrite the out parameter without looking at it, so a reference held from before is
  // released first or it would leak.
  T** put() {
    reset();
    return &p_;
  }
  // For QueryInterface and CoCreateInstance, which take an untyped pointer. The compiler can't
  // check the type here: the IID passed beside it must be the one of T.
  void** put_void() { return reinterpret_cast<void**>(put()); }
  // Lends the pointer without adding a reference, so it is good only as long as this owner holds
  // it.
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Owns one BSTR. A null BSTR is a valid empty text by COM convention, so empty() and utf8() treat
// it as one, and SysFreeString accepts null, which spares the destructor a test.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::string_view utf8) {
    const std::wstring w = core::text::widen(utf8);
    // The length is passed explicitly, so a null character inside the text does not cut it. An
    // empty text becomes a BSTR of length 0, not a null pointer; null is left only when the
    // allocation fails.
    b_ = ::SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
  }
  ~Bstr() { ::SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;

  BSTR get() const { return b_; }
  // Frees the old string first, because the callee overwrites the pointer without freeing it.
  BSTR* put() {
    ::SysFreeString(b_);
    b_ = nullptr;
    return &b_;
  }
  bool empty() const { return b_ == nullptr || ::SysStringLen(b_) == 0; }
  std::string utf8() const {
    if (b_ == nullptr) return {};
    // Uses the length stored with the BSTR rather than searching for a terminator, so embedded
    // nulls reach the conversion.
    return core::text::narrow(std::wstring_view(b_, ::SysStringLen(b_)));
  }

 private:
  BSTR b_ = nullptr;
};

// Owns a VARIANT and whatever it holds. VariantInit must come before any other use, since
// VariantClear reads the type tag to decide whether to release an interface or free a string.
class Variant {
 public:
  Variant() { ::VariantInit(&v_); }
  ~Variant() { ::VariantClear(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT* get() { return &v_; }
  const VARIANT& value() const { return v_; }

 private:
  VARIANT v_;
};

std::string system_text(HRESULT hr) {
  // HRESULTs with the NTSTATUS bit set carry their text in ntdll's message table.
  const auto code = static_cast<std::uint32_t>(hr);
  // For example 0xD0000022 has the bit and is looked up in ntdll, while 0x80070005 does not and
  // gets a null source. GetModuleHandleW adds no reference to the module, so there is nothing to
  // free.
  void* source = (code & 0x10000000U) != 0 ? ::GetModuleHandleW(L"ntdll.dll") : nullptr;
  return core::os::system_message(code, {}, source);
}

// The description a failed call left: its error information (restricted first), else the
// system's message for the HRESULT. The error information object is released here.
std::string describe(HRESULT hr) {
  ComPtr<IErrorInfo> info;
  // GetErrorInfo takes the error object off the calling thread, so this works once per failure, on
  // the failing thread, and before another COM call replaces the object. With no object it gives
  // S_FALSE, which SUCCEEDED would accept, hence the comparison with S_OK.
  if (::GetErrorInfo(0, info.put()) == S_OK && info) {
    ComPtr<RestrictedErrorInfo> restricted;
    // Error objects without this interface fail the query and go on to the plain description
    // below.
    if (SUCCEEDED(info->QueryInterface(kIidRestrictedErrorInfo, restricted.put_void())) &&
        restricted) {
      // The method fills four outputs; the SID and the error code are only received, and the
      // owners free the strings on each way out.
      Bstr description, restricted_description, sid;
      HRESULT error = S_OK;
      if (SUCCEEDED(restricted->GetErrorDetails(description.put(), &error,
                                                restricted_description.put(), sid.put()))) {
        // The restricted text is preferred, then the general one. An empty text does not count as
        // an answer, so the search goes on to IErrorInfo and at last to the system's message.
        if (!restricted_description.empty()) return restricted_description.utf8();
        if (!description.empty()) return description.utf8();
      }
    }
    Bstr description;
    if (SUCCEEDED(info->GetDescription(description.put())) && !description.empty()) {
      return description.utf8();
    }
  }
  return system_text(hr);
}

// Call this straight after the failed call, because describe reads the thread's error object. The
// cast keeps the bits: E_ACCESSDENIED, -2147024891 as a signed HRESULT, becomes 0x80070005 and
// compares equal to kEAccessDenied.
std::unexpected<ComFailure> failed(HRESULT hr, std::string_view call = {}) {
  return com_fail(static_cast<std::uint32_t>(hr), describe(hr), call);
}

// Success without the object asked for.
std::unexpected<ComFailure> no_object(std::string_view call = {}) {
  // The failure carries hresult 0, so callers must judge by the result's state and not by the
  // code. describe is passed over because no call failed, and an error object found now would
  // belong to something else.
  return com_fail(kSOk, system_text(S_OK), call);
}

// Runs a getter that hands out a BSTR, which is freed on both paths. A getter that succeeds with a
// null BSTR gives an empty string, not a failure.
template <class F>
ComResult<std::string> get_text(F&& call) {
  Bstr b;
  const HRESULT hr = call(b.put());
  if (FAILED(hr)) return failed(hr);
  return b.utf8();
}

// T is named by the caller and must be the exact type the COM getter writes through its pointer.
// That is why the callers below convert to fixed-width integers only afterwards.
template <class T, class F>
ComResult<T> get_value(F&& call) {
  T v{};
  const HRESULT hr = call(&v);
  if (FAILED(hr)) return failed(hr);
  return v;
}

// Success codes other than S_OK, such as S_FALSE, count as success here.
ComStatus check(HRESULT hr) {
  if (FAILED(hr)) return failed(hr);
  return {};
}

// Holds the rule's only reference on this side. Reads go through get_text or get_value and writes
// through check, so a failure leaves with its description already taken.
class ComRule final : public RuleObject {
 public:
  explicit ComRule(ComPtr<INetFwRule> p) : p_(std::move(p)) {}
  // Lent to ComRules::add, which needs the COM object behind the wrapper.
  INetFwRule* get() const { return p_.get(); }

  ComResult<std::string> name() override {
    return get_text([&](BSTR* b) { return p_->get_Name(b); });
  }
  ComResult<std::string> description() override {
    return get_text([&](BSTR* b) { return p_->get_Description(b); });
  }
  ComResult<std::string> grouping() override {
    return get_text([&](BSTR* b) { return p_->get_Grouping(b); });
  }
  ComResult<std::string> application_name() override {
    return get_text([&](BSTR* b) { return p_->get_ApplicationName(b); });
  }
  ComResult<std::string> service_name() override {
    return get_text([&](BSTR* b) { return p_->get_ServiceName(b); });
  }
  ComResult<std::int32_t> direction() override {
    auto v = get_value<NET_FW_RULE_DIRECTION>(
        [&](NET_FW_RULE_DIRECTION* d) { return p_->get_Direction(d); });
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<std::int32_t>(*v);
  }
  ComResult<std::int32_t> action() override {
    auto v = get_value<NET_FW_ACTION>([&](NET_FW_ACTION* a) { return p_->get_Action(a); });
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<std::int32_t>(*v);
  }
  ComResult<std::int32_t> protocol() override {
    auto v = get_value<LONG>([&](LONG* n) { return p_->get_Protocol(n); });
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<std::int32_t>(*v);
  }
  ComResult<std::string> local_ports() override {
    return get_text([&](BSTR* b) { return p_->get_LocalPorts(b); });
  }
  ComResult<std::string> remote_ports() override {
    return get_text([&](BSTR* b) { return p_->get_RemotePorts(b); });
  }
  ComResult<std::string> remote_addresses() override {
    return get_text([&](BSTR* b) { return p_->get_RemoteAddresses(b); });
  }
  ComResult<std::int16_t> enabled() override {
    auto v = get_value<VARIANT_BOOL>([&](VARIANT_BOOL* e) { return p_->get_Enabled(e); });
    if (!v) return std::unexpected(std::move(v.error()));
    // Passed on without normalising: true is -1 (VARIANT_TRUE), so comparing with 1 would miss it.
    return static_cast<std::int16_t>(*v);
  }
  ComResult<std::int32_t> profiles() override {
    auto v = get_value<long>([&](long* n) { return p_->get_Profiles(n); });
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<std::int32_t>(*v);
  }

  // The temporary Bstr lives until the end of the full expression, so the string stays valid
  // through the put call and is freed after it. The other text setters rely on the same rule.
  ComStatus set_name(std::string_view v) override { return check(p_->put_Name(Bstr(v).get())); }
  ComStatus set_description(std::string_view v) override {
    return check(p_->put_Description(Bstr(v).get()));
  }
  ComStatus set_grouping(std::string_view v) override {
    return check(p_->put_Grouping(Bstr(v).get()));
  }
  ComStatus set_application_name(std::string_view v) override {
    return check(p_->put_ApplicationName(Bstr(v).get()));
  }
  ComStatus set_service_name(std::string_view v) override {
    return check(p_->put_ServiceName(Bstr(v).get()));
  }
  ComStatus set_direction(std::int32_t v) override {
    return check(p_->put_Direction(static_cast<NET_FW_RULE_DIRECTION>(v)));
  }
  ComStatus set_action(std::int32_t v) override {
    return check(p_->put_Action(static_cast<NET_FW_ACTION>(v)));
  }
  ComStatus set_protocol(std::int32_t v) override {
    return check(p_->put_Protocol(static_cast<LONG>(v)));
  }
  // INetFwRule checks ports against the protocol it already has, so set_protocol must come before
  // this and set_remote_ports, or the call fails.
  ComStatus set_local_ports(std::string_view v) override {
    return check(p_->put_LocalPorts(Bstr(v).get()));
  }
  ComStatus set_remote_ports(std::string_view v) override {
    return check(p_->put_RemotePorts(Bstr(v).get()));
  }
  ComStatus set_remote_addresses(std::string_view v) override {
    return check(p_->put_RemoteAddresses(Bstr(v).get()));
  }
  ComStatus set_enabled(std::int16_t v) override {
    return check(p_->put_Enabled(static_cast<VARIANT_BOOL>(v)));
  }
  ComStatus set_profiles(std::int32_t v) override {
    // Profiles are bits that combine: domain (1) and private (2) together are 3.
    return check(p_->put_Profiles(static_cast<long>(v)));
  }

 private:
  ComPtr<INetFwRule> p_;
};

class ComEnumerator final : public RuleEnumerator {
 public:
  explicit ComEnumerator(ComPtr<IEnumVARIANT> p) : p_(std::move(p)) {}

  ComResult<EnumStep> next() override {
    Variant element;  // cleared when this step ends
    ULONG fetched = 0;
    const HRESULT hr = p_->Next(1, element.get(), &fetched);
    if (FAILED(hr)) return failed(hr);
    EnumStep step;
    // S_FALSE is a success code, so the FAILED test above lets it through. With one element asked
    // for, it means that none was left.
    if (hr == S_FALSE || fetched == 0) {
      step.end = true;
      return step;
    }
    const VARIANT& v = element.value();
    // Returns a step that is neither an end nor a rule, so a loop over next() must go on after it;
    // stopping at a null rule would lose the rules behind it.
    if (v.vt != VT_DISPATCH || v.pdispVal == nullptr) return step;
    ComPtr<INetFwRule> rule;
    // QueryInterface adds a reference of its own, so the rule outlives the VARIANT, which drops
    // its reference when this function returns.
    if (FAILED(v.pdispVal->QueryInterface(IID_INetFwRule, rule.put_void())) || !rule) return step;
    step.rule = std::make_unique<ComRule>(std::move(rule));
    return step;
  }

 private:
  ComPtr<IEnumVARIANT> p_;
};

class ComRules final : public RulesCollection {
 public:
  explicit ComRules(ComPtr<INetFwRules> p) : p_(std::move(p)) {}

  ComResult<std::int32_t> count() override {
    auto v = get_value<long>([&](long* n) { return p_->get_Count(n); });
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<std::int32_t>(*v);
  }

  // INetFwRules gives its enumerator only as IUnknown, so a second step asks for IEnumVARIANT. The
  // label on the second step's failures tells the two apart. Each pointer has its own reference,
  // so unknown can go when the function returns.
  ComResult<std::unique_ptr<RuleEnumerator>> new_enum() override {
    ComPtr<IUnknown> unknown;
    const HRESULT hr = p_->get__NewEnum(unknown.put());
    if (FAILED(hr)) return failed(hr);
    if (!unknown) return no_object();
    ComPtr<IEnumVARIANT> en;
    const HRESULT cast = unknown->QueryInterface(__uuidof(IEnumVARIANT), en.put_void());
    if (FAILED(cast)) return failed(cast, "IEnumVARIANT cast");
    // Reported as E_POINTER, unlike the missing object above, which carries S_OK.
    if (!en) return com_fail(kEPointer, system_text(E_POINTER), "IEnumVARIANT cast");
    return std::make_unique<ComEnumerator>(std::move(en));
  }

  ComStatus add(RuleObject& rule) override {
    // Only a ComRule has an INetFwRule to hand over. A RuleObject of another implementation gives
    // E_INVALIDARG without a COM call. The caller keeps its rule in either case.
    auto* com_rule = dynamic_cast<ComRule*>(&rule);
    if (com_rule == nullptr) return com_fail(kEInvalidArg, system_text(E_INVALIDARG));
    return check(p_->Add(com_rule->get()));
  }

  ComStatus remove(std::string_view name) override { return check(p_->Remove(Bstr(name).get())); }

  ComResult<std::unique_ptr<RuleObject>> item(std::string_view name) override {
    ComPtr<INetFwRule> rule;
    // A name that is not there comes back as a failed HRESULT, not as a null rule; the null test
    // below covers a success without an object.
    const HRESULT hr = p_->Item(Bstr(name).get(), rule.put());
    if (FAILED(hr)) return failed(hr);
    if (!rule) return no_object();
    return std::make_unique<ComRule>(std::move(rule));
  }

 private:
  ComPtr<INetFwRules> p_;
};

// Changes the type only and checks no range, so an odd value reaches the policy call as it is.
NET_FW_PROFILE_TYPE2 profile_type(std::int32_t t) { return static_cast<NET_FW_PROFILE_TYPE2>(t); }

// The setters act on the live policy at once; there is no commit step, and a sequence of them that
// fails halfway leaves the earlier changes in force.
class ComPolicy final : public PolicyObject {
 public:
  explicit ComPolicy(ComPtr<INetFwPolicy2> p) : p_(std::move(p)) {}

  ComResult<std::unique_ptr<RulesCollection>> rules() override {
    ComPtr<INetFwRules> rules;
    const HRESULT hr = p_->get_Rules(rules.put());
    if (FAILED(hr)) return failed(hr);
    if (!rules) return no_object();
    return std::make_unique<ComRules>(std::move(rules));
  }

  // The new rule stands alone until ComRules::add takes it, so its properties can be set one by
  // one without touching the firewall. Setters on a rule got from the collection change the live
  // rule.
  ComResult<std::unique_ptr<RuleObject>> create_rule() override {
    ComPtr<INetFwRule> rule;
    const HRESULT hr = ::CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_INetFwRule, rule.put_void());
    if (FAILED(hr)) return failed(hr);
    if (!rule) return no_object();
    return std::make_unique<ComRule>(std::move(rule));
  }

  ComResult<std::int16_t> firewall_enabled(std::int32_t t) override {
    auto v = get_value<VARIANT_BOOL>(
        [&](VARIANT_BOOL* b) { return p_->get_FirewallEnabled(profile_type(t), b); });
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<std::int16_t>(*v);
  }
  ComResult<std::int32_t> default_inbound_action(std::int32_t t) override {
    auto v = get_value<NET_FW_ACTION>(
        [&](NET_FW_ACTION* a) { return p_->get_DefaultInboundAction(profile_type(t), a); });
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<std::int32_t>(*v);
  }
  ComResult<std::int32_t> default_outbound_action(std::int32_t t) override {
    auto v = get_value<NET_FW_ACTION>(
        [&](NET_FW_ACTION* a) { return p_->get_DefaultOutboundAction(profile_type(t), a); });
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<std::int32_t>(*v);
  }
  ComStatus set_firewall_enabled(std::int32_t t, std::int16_t v) override {
    return check(p_->put_FirewallEnabled(profile_type(t), static_cast<VARIANT_BOOL>(v)));
  }
  ComStatus set_default_inbound_action(std::int32_t t, std::int32_t v) override {
    return check(p_->put_DefaultInboundAction(profile_type(t), static_cast<NET_FW_ACTION>(v)));
  }
  ComStatus set_default_outbound_action(std::int32_t t, std::int32_t v) override {
    return check(p_->put_DefaultOutboundAction(profile_type(t), static_cast<NET_FW_ACTION>(v)));
  }

 private:
  ComPtr<INetFwPolicy2> p_;
};

// The order on a thread is init_thread, open_policy, use, release of all objects obtained, then
// uninit_thread if init_thread gave true.
class WinComRuntime final : public ComRuntime {
 public:
  ComResult<bool> init_thread() override {
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // This is a failure code, so it has to be tested before FAILED. The call added nothing to the
    // thread's COM count, and a CoUninitialize for it would undo someone else's initialisation.
    if (hr == RPC_E_CHANGED_MODE) return false;  // the thread keeps its apartment
    if (FAILED(hr)) return failed(hr);
    return true;  // S_OK and S_FALSE both need their CoUninitialize
  }
  // Must run on the thread that called init_thread, after its COM objects are gone: a Release
  // after the last CoUninitialize may run into an unloaded server.
  void uninit_thread() override { ::CoUninitialize(); }

  ComResult<std::unique_ptr<PolicyObject>> open_policy() override {
    ComPtr<INetFwPolicy2> policy;
    // Fails with CO_E_NOTINITIALIZED when COM has not been initialised for use on this thread.
    const HRESULT hr = ::CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_INetFwPolicy2, policy.put_void());
    if (FAILED(hr)) return failed(hr);
    if (!policy) return no_object();
    return std::make_unique<ComPolicy>(std::move(policy));
  }
};

}  // namespace

std::shared_ptr<ComRuntime> com_runtime() { return std::make_shared<WinComRuntime>(); }

Result<std::unique_ptr<core::backend::FirewallBackend>> open_system_firewall(WarningFn warn) {
  auto fw = WindowsFirewall::open(com_runtime(), std::move(warn));
  if (!fw) return core::err(std::move(fw.error()));
  // Ownership moves out of the result to the caller, who sees only the backend interface.
  return std::unique_ptr<core::backend::FirewallBackend>(std::move(*fw));
}

}  // namespace kesp::windows::firewall
