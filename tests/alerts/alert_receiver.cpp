#include "tests/alerts/alert_receiver.h"

CAlertReceiver::CAlertReceiver() { Up(); }

CAlertReceiver::~CAlertReceiver()
{
  Release();
  Down();
}

bool CAlertReceiver::Up()
{
  Down();
  server_ = std::make_unique<httplib::Server>();
  server_->set_read_timeout(5, 0);
  server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::unique_lock<std::mutex> guard(lock_);
    ++requests_;
    for (const auto& header : request.headers) headers_.push_back(header.first + ": " + header.second);
    changed_.notify_all();
    switch (mode_) {
      case Mode::REFUSE: response.status = 500; return;
      case Mode::BAD_REQUEST: response.status = 400; return;
      case Mode::REDIRECT:
        response.status = 302;
        response.set_header("Location", "http://127.0.0.1:9/elsewhere");
        return;
      case Mode::STALL:
        changed_.wait_for(guard, std::chrono::seconds(30), [&] { return released_; });
        response.status = 500;
        return;
      case Mode::CUT_OK:
      case Mode::CUT_ERROR:
        if (mode_ == Mode::CUT_OK) taken_.push_back(request.body);
        changed_.notify_all();
        response.status = mode_ == Mode::CUT_OK ? 200 : 500;
        response.set_content_provider(1000, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
          sink.write("0123456789", 10);
          return false;  // closes the connection
        });
        return;
      case Mode::HUGE_BODY:
        taken_.push_back(request.body);
        changed_.notify_all();
        response.set_content(std::string(4 * 1024 * 1024, 'x'), "text/plain");
        return;
      case Mode::ACCEPT:
        taken_.push_back(request.body);
        changed_.notify_all();
        response.status = 204;
        return;
    }
  });
  if (port_ == 0)
    port_ = server_->bind_to_any_port("127.0.0.1");
  else if (!server_->bind_to_port("127.0.0.1", port_))
    return false;
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The library has no "ready" signal: its accept loop runs once is_running says so (bounded).
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return server_->is_running();
}

void CAlertReceiver::Down()
{
  if (!server_) return;
  Release();
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
  std::lock_guard<std::mutex> guard(lock_);
  released_ = false;
}

std::string CAlertReceiver::Url(const std::string& path) const
{
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void CAlertReceiver::SetMode(Mode mode)
{
  std::lock_guard<std::mutex> guard(lock_);
  mode_ = mode;
  released_ = false;
}

void CAlertReceiver::Release()
{
  std::lock_guard<std::mutex> guard(lock_);
  released_ = true;
  changed_.notify_all();
}

std::vector<std::string> CAlertReceiver::Taken()
{
  std::lock_guard<std::mutex> guard(lock_);
  return taken_;
}

int CAlertReceiver::Requests()
{
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

std::vector<std::string> CAlertReceiver::Headers(const std::string& name)
{
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> found;
  for (const std::string& header : headers_)
    if (header.compare(0, name.size() + 1, name + ":") == 0) found.push_back(header);
  return found;
}

bool CAlertReceiver::WaitTaken(size_t count, std::chrono::milliseconds limit)
{
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, limit, [&] { return taken_.size() >= count; });
}

bool CAlertReceiver::WaitRequests(int count, std::chrono::milliseconds limit)
{
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, limit, [&] { return requests_ >= count; });
}
