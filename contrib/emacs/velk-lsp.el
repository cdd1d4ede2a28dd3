;;; velk-lsp.el --- velk scripts in Emacs, with velk-lsp through eglot  -*- lexical-binding: t; -*-
;; SPDX-License-Identifier: MIT

;;; Commentary:
;; A small major mode for velk scripts (comments, special words, %NAME%) and the eglot set-up
;; that runs velk-lsp for it, with the selection as on velk's command line:
;;
;;   (add-to-list 'load-path "/path/to/velk/contrib/emacs")
;;   (require 'velk-lsp)
;;   (setq velk-lsp-selection '("office" "!debug"))
;;   (add-hook 'velk-mode-hook #'eglot-ensure)
;;
;; M-x velk-lsp-set-selection changes the selection of the running server.

;;; Code:

(require 'eglot)

(defgroup velk nil
  "velk scripts and velk-lsp."
  :group 'languages)

(defcustom velk-lsp-program "velk-lsp"
  "The velk-lsp program: a name looked up in `exec-path', or a file name."
  :type 'string)

(defcustom velk-lsp-selection nil
  "The selection, as on velk's command line: names of switches and configurations.
Each may start with !, as in (\"office\" \"!debug\")."
  :type '(repeat string))

(defcustom velk-lsp-env "clean"
  "Whether the environment answers %NAME%: \"clean\" (no) or \"inherit\" (Emacs's)."
  :type '(choice (const "clean") (const "inherit")))

(defconst velk-special-words
  '("IF" "ELSE" "ENDIF" "FILE" "DATA" "READ" "SOURCE" "INCLUD" "CLOSE" "DELETE" "RUN" "RDRUN"
    "SWITCH" "CONFIG" "DEFINE" "REDEF" "SET" "SHOW" "DUMP" "ERROR" "SAY" "SEND" "MARGIN" "TAB"
    "EMPTY")
  "The special words, as velk -H lists them; the mode shows them as keywords.")

(defvar velk-font-lock-keywords
  `((,(concat "^#" (regexp-opt velk-special-words) "\\_>") . font-lock-keyword-face)
    ("%[A-Za-z0-9_]+%" . font-lock-variable-name-face))
  "What `velk-mode' highlights.")

(defvar velk-mode-syntax-table
  (let ((table (make-syntax-table)))
    (modify-syntax-entry ?\; "<" table)
    (modify-syntax-entry ?\n ">" table)
    (modify-syntax-entry ?_ "_" table)
    (modify-syntax-entry ?% "." table)
    (modify-syntax-entry ?\" "." table)
    (modify-syntax-entry ?' "." table)
    table)
  "Comments run from ; to the end of the line; ;; stands for one ; in velk's text.")

;;;###autoload
(define-derived-mode velk-mode prog-mode "velk"
  "Major mode for velk scripts."
  (setq-local comment-start "; ")
  (setq-local comment-start-skip ";+ *")
  (setq-local font-lock-defaults '(velk-font-lock-keywords)))

(defun velk-script-p ()
  "Whether the buffer is an *.ini file with a velk special word at a line start."
  (and buffer-file-name
       (string-match-p "\\.ini\\'" (downcase buffer-file-name))
       (save-excursion
         (goto-char (point-min))
         (let ((case-fold-search nil))
           (re-search-forward
            "^#\\(?:SWITCH\\|CONFIG\\|SEND\\|INCLUD\\|SOURCE\\|RDRUN\\|MARGIN\\|REDEF\\|FILE\\|DATA\\)\\(?:[ \t]\\|$\\)"
            nil t)))))

;;;###autoload
(add-to-list 'auto-mode-alist '("\\.velk\\'" . velk-mode))
;;;###autoload
(add-to-list 'magic-mode-alist '(velk-script-p . velk-mode))

(defun velk-lsp--settings ()
  "The settings as velk-lsp reads them: {\"velk\": {\"selection\": [...], ...}}."
  (list :velk (list :selection (vconcat velk-lsp-selection) :env velk-lsp-env)))

(defun velk-lsp--contact (_interactive)
  "How eglot starts velk-lsp: the program, --stdio and the settings."
  (list velk-lsp-program "--stdio" :initializationOptions (velk-lsp--settings)))

(add-to-list 'eglot-server-programs '(velk-mode . velk-lsp--contact))

(defun velk-lsp-set-selection (names)
  "Set the selection of this buffer's velk-lsp to NAMES, as on velk's command line."
  (interactive (list (split-string (read-string "Selection: "
                                                (string-join velk-lsp-selection " ")))))
  (setq velk-lsp-selection names)
  (eglot-execute-command (eglot--current-server-or-lose) 'velk.setSelection (vconcat names)))

(provide 'velk-lsp)
;;; velk-lsp.el ends here
