// Writes mails made by nodemailer's MailComposer (no sending) into the
// folder given as the first argument, one .eml file per mail, and a
// manifest.json of what each one holds.  NODE_PATH finds the module.
const fs = require('fs');
const path = require('path');
const MailComposer = require('nodemailer/lib/mail-composer');

const folder = process.argv[2];
const texts = [
  ['ja', '会議の資料について ①'], ['zh', '你好，附件是会议资料'], ['ko', '안녕하세요 회의 자료입니다'],
  ['ru', 'Привет, это материалы встречи'], ['el', 'Γειά σου κόσμε'], ['fr', 'Réunion à Zürich, coût 5 €'],
  ['emoji', 'Party time 🎉🎂'],
];
const manifest = [];
let pending = 0;
for (const [lang, text] of texts) {
  for (const encoding of ['base64', 'quoted-printable']) {
    const name = `${lang}-${encoding}`;
    // A long name, so that nodemailer cuts it into RFC 2231 continuations.
    const filename = `${text.split(' ')[0]} ${lang}資料 attachment with a long name ${lang}.bin`;
    const mail = new MailComposer({
      from: { name: text.split(' ')[0], address: 'sender@example.org' },
      to: 'reader@example.org',
      subject: text,
      text: `${text}\n${lang} second line\n`,
      textEncoding: encoding,
      attachments: [{ filename, content: Buffer.from(`${lang} ${text}`, 'utf8') }],
    });
    pending++;
    mail.compile().build((err, message) => {
      if (err) throw err;
      fs.writeFileSync(path.join(folder, `${name}.eml`), message);
      manifest.push(name);
      if (--pending === 0) fs.writeFileSync(path.join(folder, 'manifest.json'), JSON.stringify(manifest));
    });
  }
}
