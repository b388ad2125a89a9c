#include <gtest/gtest.h>
#include <windows.h>
// aclapi.h and sddl.h need the types of windows.h first.
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/os/account.hpp"
#include "core/os/elevation.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"
#include "ipc/client/client.hpp"
#include "ipc/pipe_server.hpp"

namespace kesp::ipc {
namespace {

class Echo final : public RequestSink {
  class Handler final : public ConnectionHandler {
   public:
    // "big" is answered with 1 MiB, far more than the pipe's buffer takes at once.
    void submit(RpcRequest request, Reply reply) override {
      const std::string result =
          request.method == "big" ? std::string(1 << 20, 'x') : request.method;
      reply.send(RpcResponse::success(request.id, core::json::Value(result)));
    }
    bool introduced() const override { return true; }
  };

 public:
  std::unique_ptr<ConnectionHandler> connect(const CallerInfo&) override {
    return std::make_unique<Handler>();
  }
};

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

HANDLE open_client(const std::string& path) {
  const std::wstring wide = core::text::widen(path);
  return CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
}

std::string ask(HANDLE h, const std::string& line) {
  DWORD n = 0;
  if (!WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &n, nullptr)) return "write";
  std::string got;
  char buf[512];
  while (got.find('\n') == std::string::npos) {
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr) || n == 0) return "read";
    got.append(buf, n);
  }
  return got;
}

TEST(WinPipeServer, RoundTripAndFirstInstanceRule) {
  Echo sink;
  auto server = PipeServer::bind("kesp-wine-test", {});
  ASSERT_TRUE(server) << server.error().message;
  ASSERT_TRUE((*server)->start(sink));
  // Wine does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE; Windows does.
  if (!under_wine()) {
    EXPECT_FALSE(PipeServer::bind("kesp-wine-test", {}));
  }

  for (int round = 0; round < 2; ++round) {
    HANDLE h = open_client((*server)->path());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(ask(h, "nonsense\n").starts_with(R"({"jsonrpc":"2.0","id":null,"error":{)"));
    EXPECT_EQ(ask(h, R"({"jsonrpc":"2.0","id":1,"method":"hello"})"
                     "\n"),
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"hello\"}\n");
    CloseHandle(h);
  }
  // A client that connects and leaves at once does not take the pipe down.
  CloseHandle(open_client((*server)->path()));
  Sleep(100);
  HANDLE h = open_client((*server)->path());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ask(h, R"(["2.0",2,"status"])"
                   "\n"),
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":\"status\"}\n");
  CloseHandle(h);
}

TEST(WinPipeServer, ReplyLargerThanThePipeBufferArrivesWholeAndTheConnectionGoesOn) {
  Echo sink;
  auto server = PipeServer::bind("kesp-wine-big", {});
  ASSERT_TRUE(server) << server.error().message;
  ASSERT_TRUE((*server)->start(sink));
  HANDLE h = open_client((*server)->path());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  for (int id = 1; id <= 2; ++id) {
    const std::string got =
        ask(h, core::text::format(R"({{"jsonrpc":"2.0","id":{},"method":"big"}})"
                                  "\n",
                                  id));
    EXPECT_EQ(got, core::text::format(R"({{"jsonrpc":"2.0","id":{},"result":"{}"}})"
                                      "\n",
                                      id, std::string(1 << 20, 'x')));
  }
  EXPECT_EQ(ask(h, R"({"jsonrpc":"2.0","id":3,"method":"hello"})"
                   "\n"),
            "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":\"hello\"}\n");
  CloseHandle(h);
}

// A client that would leave no instance waiting gets the busy notice before the instance closes,
// so our client tries again instead of failing on a broken pipe.
TEST(WinPipeServer, ClientWithoutAPlaceGetsTheBusyNotice) {
  Echo sink;
  PipeServerOptions options;
  options.max_instances = 2;
  auto server = PipeServer::bind("kesp-wine-busy", options);
  ASSERT_TRUE(server) << server.error().message;
  ASSERT_TRUE((*server)->start(sink));
  HANDLE served = open_client((*server)->path());
  ASSERT_NE(served, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ask(served, R"(["2.0",1,"status"])"
                        "\n"),
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"status\"}\n");
  HANDLE over = open_client((*server)->path());
  ASSERT_NE(over, INVALID_HANDLE_VALUE);
  std::string got;
  char buf[512];
  DWORD n = 0;
  while (got.find('\n') == std::string::npos && ReadFile(over, buf, sizeof buf, &n, nullptr) &&
         n > 0)
    got.append(buf, n);
  EXPECT_EQ(got, std::string(kBusyNotice) + "\n");
  CloseHandle(over);
  CloseHandle(served);
}

// The client checks the server before it says hello: a server of this process runs as the
// client's own user and passes. Wine leaves a pipe's owner empty, so the user of the server
// process, read as below, is what the check sees here.
TEST(WinPipeClient, ChecksTheServerBeforeSpeaking) {
  Echo sink;
  auto server = PipeServer::bind("kesp-wine-client", {});
  ASSERT_TRUE(server) << server.error().message;
  ASSERT_TRUE((*server)->start(sink));
  auto client = Client::connect("kesp-wine-client");
  ASSERT_TRUE(client) << client.error().message;
  auto r = client->call("status", core::json::Value::object());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, core::json::Value("status"));

  HANDLE h = open_client((*server)->path());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ULONG pid = 0;
  ASSERT_TRUE(GetNamedPipeServerProcessId(h, &pid));
  EXPECT_EQ(pid, GetCurrentProcessId());
  const auto own = core::os::current_user_sid();
  ASSERT_TRUE(own);
  EXPECT_EQ(core::os::process_user_sid(static_cast<std::uint32_t>(pid)), own);
  CloseHandle(h);
}

// The service's own pipe (an elevated server) is owned by Administrators, which every client
// accepts; the token's default owner (under wine the "None" group) would be refused.
TEST(WinPipeClient, AcceptsTheElevatedServersPipe) {
  if (!core::os::process_elevated(GetCurrentProcessId())) GTEST_SKIP() << "needs elevation";
  Echo sink;
  PipeServerOptions options;
  options.secure = true;
  auto server = PipeServer::bind("kesp-wine-secure", options);
  ASSERT_TRUE(server) << server.error().message;
  ASSERT_TRUE((*server)->start(sink));

  HANDLE h = open_client((*server)->path());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetSecurityInfo(h, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                            nullptr, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  LPWSTR text = nullptr;
  ASSERT_TRUE(owner != nullptr && ConvertSidToStringSidW(owner, &text));
  EXPECT_EQ(core::text::narrow(text), "S-1-5-32-544");
  LocalFree(text);
  LocalFree(sd);
  CloseHandle(h);

  auto client = Client::connect("kesp-wine-secure");
  ASSERT_TRUE(client) << client.error().message;
  auto r = client->call("status", core::json::Value::object());
  ASSERT_TRUE(r) << r.error().message;
}

// Takes every request and never answers it (the replies are held until the test lets go).
class Silent final : public RequestSink {
  class Handler final : public ConnectionHandler {
   public:
    explicit Handler(Silent& owner) : owner_(owner) {}
    void submit(RpcRequest, Reply reply) override {
      std::lock_guard l(owner_.mutex);
      owner_.held.push_back(std::move(reply));
    }
    bool introduced() const override { return true; }

   private:
    Silent& owner_;
  };

 public:
  std::unique_ptr<ConnectionHandler> connect(const CallerInfo&) override {
    return std::make_unique<Handler>(*this);
  }
  void let_go() {
    std::lock_guard l(mutex);
    held.clear();
  }
  std::mutex mutex;
  std::vector<Reply> held;
};

// The overlapped read waits only as long as the limit, then is cancelled: the client gives up
// with the limit's text and drops the connection.
TEST(WinPipeClient, ExchangeLimitEndsAnExchangeThatIsNeverAnswered) {
  Silent sink;
  auto server = PipeServer::bind("kesp-wine-silent", {});
  ASSERT_TRUE(server) << server.error().message;
  ASSERT_TRUE((*server)->start(sink));
  auto client = Client::connect("kesp-wine-silent");
  ASSERT_TRUE(client) << client.error().message;
  client->set_exchange_limit(std::chrono::milliseconds(500));
  const auto t0 = std::chrono::steady_clock::now();
  auto h = client->hello(core::model::ClientKind::Gui, "kesp-ui");
  const auto waited = std::chrono::steady_clock::now() - t0;
  sink.let_go();
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message, "kesp service did not answer within 500 ms");
  EXPECT_TRUE(is_transport_error(h.error()));
  EXPECT_FALSE(client->usable());
  EXPECT_GE(waited, std::chrono::milliseconds(500));
}

TEST(WinPipeClient, ExchangeLimitLeavesAnsweredExchangesAlone) {
  Echo sink;
  auto server = PipeServer::bind("kesp-wine-limit", {});
  ASSERT_TRUE(server) << server.error().message;
  ASSERT_TRUE((*server)->start(sink));
  auto client = Client::connect("kesp-wine-limit");
  ASSERT_TRUE(client) << client.error().message;
  client->set_exchange_limit(std::chrono::seconds(10));
  for (const char* method : {"status", "big"}) {
    auto r = client->call(method, core::json::Value::object());
    ASSERT_TRUE(r) << r.error().message;
  }
}

}  // namespace
}  // namespace kesp::ipc
