/*
 * Copies of a Resolver share one State, whose atomic flag lets only the first answer reach the
 * deliver callback.
 */
#include "invoke.hpp"

#include <atomic>

namespace fw {

struct Resolver::State {
  Deliver deliver;
  std::atomic<bool> answered{false};
};

Resolver::Resolver(Deliver deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

void Resolver::resolve(Json value) const {
  // exchange sets the flag and returns its old value in one atomic step, so two threads answering
  // at once cannot both deliver.
  if (state_->answered.exchange(true)) return;
  state_->deliver(true, std::move(value));
}

void Resolver::reject(std::string message) const {
  if (state_->answered.exchange(true)) return;
  state_->deliver(false, Json(std::move(message)));
}

void Resolver::respond(Result<Json> outcome) const {
  if (outcome)
    resolve(std::move(outcome).value());
  else
    reject(outcome.error());
}

}  // namespace fw
