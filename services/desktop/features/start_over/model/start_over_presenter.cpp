/*
 * Answers the wizard's questions from the shared account view, read anew on each call, and runs
 * the start-over itself. Checking a password or starting over uses the use cases without a null
 * test, so Wanted must have held first.
 */
#include "services/desktop/features/start_over/model/start_over_presenter.h"

#include "core/data/models/public_name.h"
#include "core/data/models/secret_bytes.h"

namespace hollvane::features::start_over {

bool StartOverPresenter::Wanted() const {
  return starter_ != nullptr && check_ != nullptr && account_->View().Reachable();
}

bool StartOverPresenter::ConfirmMatches(std::string_view typed) const {
  return models::NewPublicName(account_->View().Handle()).ConfirmedBy(typed);
}

consts::PasswordWeakness StartOverPresenter::CheckPassword(std::string_view password) const {
  return check_->Execute(password, account_->View().Own());
}

Error StartOverPresenter::StartOver(const Context& ctx, int64_t account, usecases::AccountStartOver& keys,
                                    const std::string& confirm, const std::string& password,
                                    const std::string& current, const std::array<std::string, 3>& answers) const {
  usecases::AccountStartOverForm form;
  form.Account = account;
  form.Handle = account_->View().Handle();
  form.Confirm = confirm;
  form.Password = password;
  form.Current = current;
  form.Answers = answers;
  const Error err = starter_->Execute(ctx, keys, form);
  // The form has its own copies of both passwords, wiped whatever the outcome and before the
  // reload; the caller wipes the strings it passed.
  models::WipeBuffer(form.Password);
  models::WipeBuffer(form.Current);
  return account_->ReloadAfterChange(ctx, err);
}

}  // namespace hollvane::features::start_over
