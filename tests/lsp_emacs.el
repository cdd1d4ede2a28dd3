;;; lsp_emacs.el --- drives velk-lsp from Emacs's eglot, in batch  -*- lexical-binding: t; -*-
;; SPDX-License-Identifier: MIT
;; Loads contrib/emacs/velk-lsp.el, opens main.velk of a copy of tests/lsp_clients, and checks
;; the diagnostics as flymake holds them, a hover, a definition, a rename across both sources
;; (after which the server reads the edited include from its buffer), a change of selection,
;; and the server's end.  Run by tests/lsp_emacs.sh, which passes VELK_LSP, VELK_ROOT and
;; VELK_WORK.  Prints "ok: ..." or "FAIL: ..." per check; exits 0 when every check passed.

(require 'cl-lib)
(require 'subr-x)

(defconst velk-test-wait 15
  "Seconds any one wait may take, so that a silent server fails the test instead of hanging it.")

(defvar velk-test-failed nil "Whether a check failed.")

(defun velk-test-say (format-string &rest args)
  (princ (concat (apply #'format format-string args) "\n")))

(defun velk-test-check (cond what &optional detail)
  (if cond
      (velk-test-say "ok: %s" what)
    (setq velk-test-failed t)
    (velk-test-say "FAIL: %s%s" what (if detail (format ": %s" detail) "")))
  cond)

(defun velk-test-wait-for (pred)
  "Run the event loop until PRED answers non-nil, for `velk-test-wait' seconds at most."
  (let ((end (+ (float-time) velk-test-wait)) value)
    (while (and (not (setq value (funcall pred))) (< (float-time) end))
      (accept-process-output nil 0.05))
    value))

(defvar velk-test-publications 0 "How many publishDiagnostics eglot has handled.")
(advice-add 'eglot-handle-notification :after
            (lambda (_server method &rest _)
              (when (eq method 'textDocument/publishDiagnostics)
                (setq velk-test-publications (1+ velk-test-publications)))))

(defun velk-test-goto (line column)
  "Move point to LINE and COLUMN, both 1-based."
  (goto-char (point-min))
  (forward-line (1- line))
  (move-to-column (1- column)))

(defun velk-test-lsp-diag (diag)
  (cdr (assq 'eglot-lsp-diag (flymake-diagnostic-data diag))))

(defun velk-test-run ()
  (let* ((root (getenv "VELK_ROOT"))
         (work (file-name-as-directory (getenv "VELK_WORK")))
         (main-file (expand-file-name "main.velk" work))
         (parts-file (expand-file-name "parts.velk" work))
         main parts server published)
    (require 'eglot)
    (load (expand-file-name "contrib/emacs/velk-lsp.el" root) nil t)
    (setq velk-lsp-program (getenv "VELK_LSP")
          velk-lsp-selection '("office")
          eglot-sync-connect velk-test-wait
          eglot-connect-timeout velk-test-wait
          ;; Flymake reports what eglot holds when asked, not on an idle timer.
          flymake-no-changes-timeout nil)
    (setq main (find-file-noselect main-file))
    (set-buffer main)
    (velk-test-check (eq major-mode 'velk-mode) "main.velk is in velk-mode" major-mode)
    (apply #'eglot (eglot--guess-contact))
    (setq server (velk-test-wait-for #'eglot-current-server))
    (unless (velk-test-check server "eglot connected to velk-lsp")
      (cl-return-from velk-test-run))

    ;; velk-lint's VL101 on %USRE%, line 10, column 14.
    (let ((finding
           (velk-test-wait-for
            (lambda ()
              (with-current-buffer main
                (flymake-start)
                (cl-find-if (lambda (d)
                              (let ((lsp (velk-test-lsp-diag d)))
                                (and (equal (plist-get lsp :code) "VL101")
                                     (string-match-p "USRE" (plist-get lsp :message)))))
                            (flymake-diagnostics)))))))
      (when (velk-test-check finding "flymake holds VL101 on %USRE%"
                             (with-current-buffer main
                               (mapcar #'flymake-diagnostic-text (flymake-diagnostics))))
        (with-current-buffer main
          (let ((beg (flymake-diagnostic-beg finding)))
            (velk-test-check (and (= (line-number-at-pos beg) 10)
                                  (= (save-excursion (goto-char beg) (1+ (current-column))) 14))
                             "VL101 is at line 10, column 14"
                             (format "line %d, column %d" (line-number-at-pos beg)
                                     (save-excursion (goto-char beg) (1+ (current-column)))))
            (velk-test-check (eq (flymake-diagnostic-type finding) 'eglot-warning)
                             "VL101 is a warning" (flymake-diagnostic-type finding))))))
    ;; The line that office does not write, faded as unnecessary.
    (with-current-buffer main
      (let ((hint (cl-find-if (lambda (d)
                                (and (= (line-number-at-pos (flymake-diagnostic-beg d)) 12)
                                     (eql (plist-get (velk-test-lsp-diag d) :severity) 4)))
                              (flymake-diagnostics))))
        (when (velk-test-check hint "line 12 (DEBUG) is an inactive hint")
          (velk-test-check (seq-contains-p (plist-get (velk-test-lsp-diag hint) :tags) 1)
                           "the hint has the tag Unnecessary, which eglot fades"
                           (plist-get (velk-test-lsp-diag hint) :tags)))))

    ;; Hover on the margin's PROXY: TRUE under office, where it is FALSE by default.
    (with-current-buffer main
      (velk-test-goto 11 3)
      (let* ((reply (jsonrpc-request server :textDocument/hover
                                     (eglot--TextDocumentPositionParams)
                                     :timeout velk-test-wait))
             (text (and reply (eglot--hover-info (plist-get reply :contents)
                                                 (plist-get reply :range)))))
        (when (velk-test-check (and text (not (string-empty-p text))) "hover on PROXY answers"
                               reply)
          (velk-test-check (string-match-p "TRUE" text)
                           "the hover gives PROXY's value TRUE under office" text)
          (velk-test-check (string-match-p "OFFICE" text)
                           "the hover names OFFICE, which set it" text))))

    ;; Definition of the macro HOST, used in main.velk, defined in the include: xref jumps there.
    (with-current-buffer main
      (switch-to-buffer main)
      (velk-test-goto 9 16)
      (let ((xref-prompt-for-identifier nil))
        (condition-case err
            (call-interactively #'xref-find-definitions)
          (error (velk-test-check nil "xref-find-definitions on HOST" err))))
      (velk-test-check (equal (buffer-file-name (window-buffer)) parts-file)
                       "the definition of HOST is in parts.velk" (buffer-file-name (window-buffer)))
      (with-current-buffer (window-buffer)
        (velk-test-check (= (line-number-at-pos) 2) "the definition is on line 2"
                         (line-number-at-pos))))
    (setq parts (find-buffer-visiting parts-file))

    ;; Rename HOST to NODE through eglot: both sources change.
    (setq published velk-test-publications)
    (with-current-buffer main
      (switch-to-buffer main)
      (velk-test-goto 9 16)
      (condition-case err
          (eglot-rename "NODE")
        (error (velk-test-check nil "eglot-rename HOST to NODE" err)))
      (velk-test-check (equal (buffer-substring-no-properties (line-beginning-position)
                                                              (line-end-position))
                              "        host=%NODE%")
                       "main.velk line 9 is renamed"
                       (buffer-substring-no-properties (line-beginning-position)
                                                       (line-end-position))))
    (setq parts (or parts (find-buffer-visiting parts-file)))
    (velk-test-check parts "parts.velk is open after the rename")
    (when parts
      (with-current-buffer parts
        (goto-char (point-min))
        (forward-line 1)
        (velk-test-check (equal (buffer-substring-no-properties (line-beginning-position)
                                                                (line-end-position))
                                "#DEFINE NODE pc1")
                         "parts.velk line 2 is renamed"
                         (buffer-substring-no-properties (line-beginning-position)
                                                         (line-end-position)))))

    ;; eglot sends both edits; the server reads the open include from its buffer, so that no
    ;; finding says that %NODE% is answered by nothing.
    (velk-test-check
     (velk-test-wait-for
      (lambda ()
        (with-current-buffer main
          (flymake-start)
          (and (> velk-test-publications published)
               (flymake-diagnostics)
               (not (cl-find-if (lambda (d) (string-match-p "NODE" (flymake-diagnostic-text d)))
                                (flymake-diagnostics)))))))
     "after the rename no finding names NODE: parts.velk is read from its buffer"
     (with-current-buffer main (mapcar #'flymake-diagnostic-text (flymake-diagnostics))))

    ;; velk-lsp-set-selection hands the server a new selection: with debug, line 12 is written.
    (with-current-buffer main
      (velk-lsp-set-selection '("office" "debug"))
      (velk-test-check
       (velk-test-wait-for
        (lambda ()
          (with-current-buffer main
            (flymake-start)
            (and (flymake-diagnostics)
                 (not (cl-find-if (lambda (d)
                                    (and (= (line-number-at-pos (flymake-diagnostic-beg d)) 12)
                                         (eql (plist-get (velk-test-lsp-diag d) :severity) 4)))
                                  (flymake-diagnostics)))))))
       "velk-lsp-set-selection office debug: line 12 is no longer inactive"))

    ;; eglot-shutdown of Emacs 28 kills the process as soon as it has sent exit, so the
    ;; server's own status is read after the same two messages sent through eglot's connection.
    (let ((process (jsonrpc--process server)))
      (setf (eglot--shutdown-requested server) t)
      (jsonrpc-request server :shutdown nil :timeout velk-test-wait)
      (jsonrpc-notify server :exit nil)
      (velk-test-wait-for (lambda () (not (process-live-p process))))
      (velk-test-check (and (not (process-live-p process)) (= (process-exit-status process) 0))
                       "velk-lsp ends with status 0 after shutdown and exit"
                       (process-exit-status process))
      (when (process-live-p process)
        (eglot-shutdown server nil 1)))))

(condition-case err
    (velk-test-run)
  (error (setq velk-test-failed t)
         (velk-test-say "FAIL: the driver stopped: %S" err)))
(kill-emacs (if velk-test-failed 1 0))
;;; lsp_emacs.el ends here
