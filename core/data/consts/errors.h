// Sentinel errors that cross layer boundaries. Callers recognise them with
// errors::Is through any wrap layer, never by message. Built once at start-up;
// safe from any thread.
#pragma once

#include "core/lib/error.h"

namespace hollvane::consts {

// the desktop keyring cannot be reached (get, set and delete of keyring items).
extern const Error ErrKeyringUnavailable;  // "keyring unavailable"
// sign-out removed the local session but the service did not confirm the revocation.
extern const Error ErrSessionRevocationUnconfirmed;  // "session revocation unconfirmed after local sign-out"
// sign-in or automatic sign-in is asked of a build that does not offer it.
extern const Error ErrSignInUnavailable;  // "sign-in unavailable in this build"
// there is no usable session (also the service's answer 401 and its token-invalid problem).
extern const Error ErrSignInRequired;  // "sign-in required"
// the service refused the session token; wraps `ErrSignInRequired`.
extern const Error ErrTokenInvalid;  // "sign-in required: token invalid"
// a master key with a lower epoch than the stored one is offered.
extern const Error ErrMasterKeyEpochRollback;  // "master key epoch below the stored one"
// the password does not fit the account or library keys.
extern const Error ErrEncryptionPasswordWrong;  // "encryption password did not fit"
// the password holds characters outside the accepted set.
extern const Error ErrEncryptionPasswordCharacters;  // "encryption password contains unsupported characters"
// the wraps of an account key set disagree in kind or epoch.
extern const Error ErrKeyWrapsMismatch;  // "account key wraps do not belong together"
// the re-typed recovery words differ from those shown.
extern const Error ErrRecoveryWordsMismatch;  // "recovery words do not match"
// the password strength check refuses the password.
extern const Error ErrEncryptionPasswordWeak;  // "encryption password too weak"
// a handle breaks the handle rules or is reserved.
extern const Error ErrHandleInvalid;  // "handle invalid"
// the handle is registered already.
extern const Error ErrHandleTaken;  // "handle taken"
// an account exists already.
extern const Error ErrAccountExists;  // "account exists"
// the outcome of a sent registration request is not known.
extern const Error ErrRegistrationAnswerUnknown;  // "registration answer unknown"
// the account signature text is refused.
extern const Error ErrSignatureInvalid;  // "signature invalid"
// the account keys are not unlocked on this machine.
extern const Error ErrAccountLocked;  // "account locked on this machine"
// another client changed the account keys.
extern const Error ErrAccountKeysChanged;  // "account keys changed elsewhere"
// the account changed while a key change was under way.
extern const Error ErrAccountChangedDuringKeyChange;  // "account changed during key change"
// the recovery phrase does not fit the account keys.
extern const Error ErrRecoveryPhraseWrong;  // "recovery phrase does not fit"
// the typed confirmation differs from the account handle.
extern const Error ErrConfirmHandleMismatch;  // "typed handle is not the account's"
// the action needs a fresh password proof.
extern const Error ErrReauthenticationRequired;  // "reauthentication required"
// the password proof bound to an action has expired.
extern const Error ErrReauthenticationExpired;  // "reauthentication expired"
// the credential was changed by another client.
extern const Error ErrCredentialChanged;  // "auth: credential changed elsewhere"
// an operation request differs from the one that was bound to it.
extern const Error ErrOperationRequestChanged;  // "auth: operation request changed"
// an account operation has expired.
extern const Error ErrOperationExpired;  // "auth: operation expired"
// a pending operation lost the authority it was sent under.
extern const Error ErrOperationAuthorityLost;  // "auth: operation authority no longer valid"
// an expired deletion left the account in place.
extern const Error ErrAccountNotDeleted;  // "auth: account was not deleted"
// the outcome of an account deletion is not known.
extern const Error ErrAccountDeletionUnknown;  // "auth: account deletion outcome unknown"
// the service no longer has the account.
extern const Error ErrAccountMissing;  // "account missing"
// the account is being deleted.
extern const Error ErrAccountDeleting;  // "account deleting"
// the OPAQUE login refused the password.
extern const Error ErrOpaqueCredentialsInvalid;  // "auth opaque: credentials invalid"
// an OPAQUE client state is finished a second time.
extern const Error ErrOpaqueStateConsumed;  // "auth opaque: client state consumed"
// the OPAQUE client is not available.
extern const Error ErrOpaqueUnavailable;  // "auth opaque: unavailable"
// a recovery signature does not verify.
extern const Error ErrRecoverySignatureInvalid;  // "auth recovery: signature invalid"
// a recovery grant is invalid.
extern const Error ErrRecoveryGrantInvalid;  // "auth recovery: grant invalid"
// a session token or session record is malformed.
extern const Error ErrSessionInvalid;  // "auth: session invalid"
// an account request, action binding or action target is malformed.
extern const Error ErrRequestInvalid;  // "auth: request invalid"
// re-keying the backup to a new key epoch has not finished.
extern const Error ErrBackupEpochIncomplete;  // "backup: epoch transition is incomplete"
// an object exists already at the provider.
extern const Error ErrBackupObjectExists;  // "backup: object already exists"
// a manifest's sequence is below the trusted one.
extern const Error ErrBackupSequenceRollback;  // "backup: sequence rollback detected"
// no manifest at the provider.
extern const Error ErrBackupManifestNotFound;  // "backup: manifest not found"
// downloaded data fails its hash.
extern const Error ErrBackupCorrupted;  // "backup: corrupted data or hash mismatch"
// backup data does not decrypt.
extern const Error ErrBackupDecryption;  // "backup: decryption failed"
// a stored manifest is sealed under keys this account does not hold
// (another account's, or keys it no longer has); joined with
// ErrBackupDecryption.
extern const Error ErrBackupOtherAccount;  // "backup: made with another account's keys"
// the provider's storage is full.
extern const Error ErrBackupQuotaExceeded;  // "backup: storage quota exceeded"
// the provider kept throttling a request after every retry it was given.
extern const Error ErrBackupRateLimited;  // "backup: storage provider rate limit exceeded"
// the provider kept failing a request on its side (5xx) after every retry.
extern const Error ErrBackupProviderUnavailable;  // "backup: storage provider unavailable"
// the provider refused a request for a reason of its own (a 403 that is
// neither a full storage nor a rate limit).
extern const Error ErrBackupProviderRefused;  // "backup: storage provider refused the request"
// the provider refused the stored credentials.
extern const Error ErrBackupUnauthorized;  // "backup: unauthorized or expired credentials"
// no provider credentials are stored.
extern const Error ErrBackupNotConnected;  // "backup: cloud storage not connected"
// no Google OAuth client identifier is configured.
extern const Error ErrGoogleClientIDMissing;  // "backup: google oauth client id not configured"
// the backup at Google Drive was made with another OAuth client identifier
// than the one in use, whose connection sees none of its files.
extern const Error ErrGoogleClientChanged;  // "backup: google drive backup was made with another oauth client"
// Google refused the OAuth client identifier.
extern const Error ErrGoogleClientIDRejected;  // "backup: google oauth client_id rejected (invalid_client)"
// a restore destination is unsafe or changed on disk.
extern const Error ErrBackupUnsafeDestination;  // "backup: unsafe or changed destination"
// the reviewed restore selection is invalid or changed.
extern const Error ErrBackupSelectionChanged;  // "backup: invalid or changed file selection"
// the service answers 400 with the problem type for a required client.
extern const Error ErrClientRequired;  // "client required"
// the client-version policy blocks network use.
extern const Error ErrNetworkBlockedByVersion;  // "network blocked by version"
// the account service reports a temporary degradation.
extern const Error ErrServiceDegraded;  // "service temporarily degraded"
// the checksum of a 24-word recovery phrase is wrong.
extern const Error ErrPhraseChecksum;  // "e2e: recovery phrase checksum does not match"
// a single-row read found no row; also a release manifest that the release host does not have (answer 404).
extern const Error ErrNotFound;  // "not found"
// an insert met a unique constraint.
extern const Error ErrAlreadyExists;  // "already exists"
// a release signature is missing, malformed or does not verify.
extern const Error ErrReleaseSignature;  // "release signature"
// a download delivered more bytes than its release manifest announces.
extern const Error ErrUpdateOverSize;  // "update download: over the manifest's size"
// a download received no bytes for its idle time-out.
extern const Error ErrUpdateStalled;  // "update download: stalled (no bytes received)"
// an album path is not a directory.
extern const Error ErrNotDirectory;  // "not a directory"
// the stored library access record fails its check.
extern const Error ErrLibraryAccessInvalid;  // "library protection state is invalid or unsupported"
// the library access record changed since it was read.
extern const Error ErrLibraryAccessChanged;  // "library protection changed; read it again"
// the library access was closed (the library is locked).
extern const Error ErrLibraryAccessClosed;  // "library access has been closed"
// the library is protected by the keys of an account that is not this one
// and is not known as deleted, so a new account cannot protect it.
extern const Error ErrLibraryHeldByAccount;  // "library is protected by another account's keys"
// what a confirmed deletion covers changed on disk or in the database.
extern const Error ErrDeletionTargetChanged;  // "deletion target changed; reopen confirmation"
// a deletion path is unsafe.
extern const Error ErrUnsafeDeletionPath;  // "unsafe deletion path"
// the disk that holds the album is not present.
extern const Error ErrAlbumDiskUnavailable;  // "album disk is unavailable"
// the database part of a deletion failed.
extern const Error ErrDeletionNotCommitted;  // "library deletion could not be committed"
// no live library write scope admits the write.
extern const Error ErrWriteScopeStale;  // "library write scope is missing or stale"
// the library's lock file is another file than the one recorded (deleted and
// made again, or the data folder restored or copied elsewhere).
extern const Error ErrLockFileReplaced;  // "library lock file was replaced"
// an unfinished move journal must be recovered first.
extern const Error ErrMoveRecoveryRequired;  // "library move requires recovery"
// the item changed since it was read or previewed (between preparing and running a move, between the preview and the deletion of missing photos, during an album relocation); it is skipped.
extern const Error ErrItemChanged;  // "library item changed; skipped"
// a move is unsafe.
extern const Error ErrUnsafeMove;  // "unsafe library move"
// the destination exists or lies under a scan exclusion.
extern const Error ErrMoveDestinationOccupied;  // "library move destination is occupied or excluded"
// the file system lacks what a safe move needs.
extern const Error ErrMoveUnsupported;  // "filesystem does not support safe library moves"

}  // namespace hollvane::consts
